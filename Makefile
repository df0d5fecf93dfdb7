# The README's commands. Each one installs what the machine lacks first.
# `make` alone lists them: a target with a `## ` comment after its name is
# listed with that text.
.PHONY: help configure run build test bench format deps clean windows windows-test deb deb-test

help: ## list these targets
	@echo "make TARGET, where TARGET is one of:"
	@awk -F ':.*## ' '/^[a-z][a-z-]*:.*## / { printf "  %-14s %s\n", $$1, $$2 }' $(MAKEFILE_LIST)

deps: ## install the Debian packages that are missing (scripts/install-deps)
	@scripts/install-deps

# Compiles at once: the cores, fewer where memory is short.
JOBS ?= $(shell scripts/jobs)
# Tests at once: most of the suite's time is sound played in real time, which
# leaves a core idle, so two tests take each compile's place.
TEST_JOBS ?= $(shell echo $$((2 * $(JOBS))))

configure: deps
	@cmake --preset release >/dev/null

build: configure ## build everything (program, tests, benchmarks) in build/
	@cmake --build --preset release -j $(JOBS)

run: configure ## build the program alone, then start build/vortelan
	@cmake --build --preset release -j $(JOBS) --target vortelan
	./build/vortelan

test: configure ## build the program and its tests, then run every test with CTest
	@cmake --build --preset release -j $(JOBS) --target vortelan_tests
	ctest --preset release -j $(TEST_JOBS)

bench: build ## build, then run the benchmarks and print their table
	scripts/bench

format: deps ## format the C++ sources with clang-format (CI checks it)
	scripts/format

windows: ## cross-build for Windows: build-windows/dist/VORTELAN/, its zip and its setup program
	@scripts/windows build

windows-test: ## build for Windows, make it again to the byte, then every test, the window's road and the setup program under Wine
	@scripts/windows test

deb: ## build the Debian source package and, from it, build-deb/vortelan_*.deb; check both with lintian
	@scripts/deb build

deb-test: ## build the package, rebuild it from its source package, then install, play and purge it in a clean Debian 12 root
	@scripts/deb test

# Every tree the presets, the scripts and CI build in is build or build-NAME
# (.gitignore holds them the same way), so a new one needs no entry here.
clean: ## remove every build tree (build/ and every build-*/)
	rm -rf --one-file-system $(wildcard build build-*)
