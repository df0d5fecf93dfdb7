# The README's commands. Each one installs what the machine lacks first.
# `make` alone lists them: a target with a `## ` comment after its name is
# listed with that text.
.PHONY: help run build test bench format deps clean windows windows-test deb deb-test

help: ## list these targets
	@echo "make TARGET, where TARGET is one of:"
	@awk -F ':.*## ' '/^[a-z][a-z-]*:.*## / { printf "  %-14s %s\n", $$1, $$2 }' $(MAKEFILE_LIST)

deps: ## install the Debian packages that are missing (scripts/install-deps)
	@scripts/install-deps

build: deps ## build the release configuration in build/
	@cmake --preset release >/dev/null
	@cmake --build --preset release

run: build ## build, then start build/vortelan
	./build/vortelan

test: build ## build, then run every test with CTest
	ctest --preset release

bench: build ## build, then run the benchmarks and print their table
	scripts/bench

format: deps ## format the C++ sources with clang-format (CI checks it)
	scripts/format

windows: ## cross-build for Windows: build-windows/dist/VORTELAN/, its zip and its setup program
	@scripts/windows build

windows-test: ## build for Windows, then every test and the window's road under Wine
	@scripts/windows test

deb: ## build the Debian package build-deb/vortelan_*.deb and check it with lintian
	@scripts/deb build

deb-test: ## build the package, then install, play and purge it in a clean Debian 12 root
	@scripts/deb test

clean: ## remove every build tree
	rm -rf --one-file-system build build-debug build-asan build-tsan build-fuzz build-windows build-deb
