# The README's commands. Each one installs what the machine lacks first.
.PHONY: run build test bench deps clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

run: build
	./build/vortelan

test: build
	ctest --preset release

bench: build
	scripts/bench

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz
