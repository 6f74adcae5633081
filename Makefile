# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run [ARGS='…']   install what is missing, build (Release), run the tool
#   make test             the same set-up with the tests, then run them all
# And for shipping (each builds the offline page first, as make web does):
#   make package          the Debian packages (build-package/*.deb), checked by lintian
#   make release          the whole release in build-release/, checked (see Release below)
#   make reproducible     make release, then the release again in another folder: the same SHA256SUMS
#   make install [PREFIX=DIR]   install the tool, the page and the library (default /usr/local)
# And for measuring:
#   make bench            the envelope's, the codec's and the job engine's benchmarks, and a protected
#                         key file opened at the default settings, in the library and through the tool
#                         with its passphrase typed (bench/passphrase.py); bench/files.sh times files
# And for the sources' layout (.clang-format, with Debian's clang-format):
#   make format           reformat every C++ file in place
#   make check-format     fail, naming the files, if any C++ file is not formatted
#
# Each build is a preset of CMakePresets.json, which holds all of its flags;
# the rules below only name the preset. PRESET picks another one for
# configure, build, run, test and install (PRESET=debug builds in build-debug).

SHELL := /bin/bash

PRESET ?= release
ARGS ?=
PREFIX ?=

# Debian packages the build and the tests need.
PACKAGES := g++ make cmake ninja-build pkg-config libsecp256k1-dev libsodium-dev libssl-dev \
            libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev python3 python3-cryptography \
            scdoc groff-base git valgrind strace dosfstools fusefat clang-format zsh fish
# And those that making and checking the Debian packages needs.
PACKAGE_PACKAGES := dpkg-dev file lintian

# Where a preset builds (its binaryDir): build for release, build-NAME for
# the others.
preset_dir = $(if $(filter release,$(1)),build,build-$(1))
BUILD_DIR := $(call preset_dir,$(PRESET))

.PHONY: deps deps-package configure build run test install bench package reproducible clean format check-format

deps:
	@tools/need-packages $(PACKAGES)

deps-package: deps
	@tools/need-packages $(PACKAGE_PACKAGES)

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

run: configure
	cmake --build --preset $(PRESET) --target parvelin
	./$(BUILD_DIR)/parvelin $(ARGS)

# The page's tests join in when their tools are installed (make test-web
# installs them); WEB_TESTS=no leaves them to a make test-web of their own.
WEB_TESTS ?= auto

test: build
	ctest --preset $(PRESET)
	@if [ "$(WEB_TESTS)" = no ]; then echo "make test: the page's tests left to make test-web"; \
	 elif command -v emcc >/dev/null && command -v chromium >/dev/null; then $(MAKE) --no-print-directory test-web; \
	 else echo "make test: the page's tests skipped (make test-web installs emscripten and chromium)"; fi

# The offline page, build-web/parvelin.html, goes with the tool
# (cmake/Install.cmake): it is built first.
install: build web
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

bench: deps
	cmake --preset bench
	cmake --build --preset bench
	build-bench/bench/ecies_bench
	build-bench/bench/rlp_bench
	build-bench/bench/job_bench
	build-bench/bench/protect_bench
	python3 bench/passphrase.py build-bench/parvelin

# The preset "package" (CMakePresets.json) builds with the prefix /usr and
# Debian's hardening flags; lintian must find nothing to warn about. CPack
# gives a .deb's own members the modes of the files it writes, so it runs
# under umask 022. The tool's package carries the offline page as make web
# built it, byte for byte.
package: deps-package web
	rm -f build-package/*.deb
	umask 022 && cmake --workflow --preset package
	lintian --allow-root --fail-on error,warning build-package/*.deb
	@echo "lintian: no errors and no warnings"; ls -l build-package/*.deb
	@packaging/check-page.sh build-package/parvelin_*.deb build-web/parvelin.html

# The release made again from its own source tarball, in another folder,
# with the Debian sources make release fetched (packaging/reproducible.sh).
reproducible: release
	packaging/reproducible.sh

clean:
	rm -rf build build-debug build-bench build-package build-sanitize build-fuzz build-windows build-web build-release

# Every C++ file git tracks, fixtures aside.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

format: deps
	clang-format -i $(FORMAT_FILES)

check-format: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)
	@echo "clang-format: every C++ file is formatted"

# --- Hardening -------------------------------------------------------------
#   make test-sanitize     every test, built with AddressSanitizer and UBSan
#   make fuzz              each fuzzer for FUZZ_SECONDS on its corpus
#   make memcheck          the end-to-end tests with the tool under valgrind

CLANG_PACKAGES := clang libclang-rt-dev
FUZZ_SECONDS ?= 60
FUZZERS := flags keys rlp decrypt stream protected
VALGRIND_TOOL := valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect

.PHONY: test-sanitize fuzz memcheck

test-sanitize: deps
	@tools/need-packages $(CLANG_PACKAGES)
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# New inputs a fuzzer finds go to build-fuzz/corpus/NAME; crashes to build-fuzz/.
fuzz: deps
	@tools/need-packages $(CLANG_PACKAGES)
	cmake --preset fuzz
	cmake --build --preset fuzz
	@for t in $(FUZZERS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  build-fuzz/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(CURDIR)/build-fuzz/$$t- $(CURDIR)/build-fuzz/corpus/$$t $(CURDIR)/fuzz/corpus/$$t 2>&1 | \
	    grep -E '^(Done|stat::number_of_executed_units|==|SUMMARY)' ; \
	  test $${PIPESTATUS[0]} -eq 0 || exit 1; \
	done

# The end-to-end suite as ctest runs it, a test per process, on every core.
memcheck: build
	PARVELIN_TOOL_WRAPPER="$(VALGRIND_TOOL)" ctest --preset $(PRESET) -L '^e2e_tests$$'

# The Windows x86-64 build, cross-compiled with MinGW-w64 and tested under
# Wine (docs/windows.md); the same set-up, from Debian's packages:
#   make windows          build build-windows/parvelin.exe (preset windows)
#   make test-windows     the same with the tests, then run them under Wine

WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 make cmake ninja-build \
                    dpkg-dev googletest nlohmann-json3-dev
WINDOWS_TEST_PACKAGES := wine wine64 python3 python3-cryptography python3-pefile
# libsecp256k1 and libsodium are compiled for Windows from Debian's source
# packages of the versions the Linux build links (Debian 12's), unpacked
# where the preset windows looks for them: build-windows/deps/libsecp256k1-0.2.0
# and build-windows/deps/libsodium-1.0.18.
SECP256K1_SOURCE_PACKAGE := libsecp256k1=0.2.0-2
SODIUM_SOURCE_PACKAGE := libsodium=1.0.18-1+deb12u1

.PHONY: deps-windows deps-test-windows configure-windows windows test-windows clean-windows

deps-windows:
	@tools/need-packages $(WINDOWS_PACKAGES)

deps-test-windows: deps-windows
	@tools/need-packages $(WINDOWS_TEST_PACKAGES)

configure-windows: deps-windows
	tools/fetch-debian-source $(SECP256K1_SOURCE_PACKAGE) build-windows/deps
	tools/fetch-debian-source $(SODIUM_SOURCE_PACKAGE) build-windows/deps
	cmake --preset windows

windows: configure-windows
	cmake --build --preset windows --target parvelin
	tests/windows/imports.sh x86_64-w64-mingw32-objdump build-windows/parvelin.exe

test-windows: deps-test-windows configure-windows
	cmake --build --preset windows
	tools/test-windows build-windows -j 2

clean-windows:
	rm -rf build-windows

# The browser page (docs/web.md): the library compiled to WebAssembly by
# Debian's emscripten, with libsecp256k1, Mbed TLS and libsodium from
# Debian's source packages, unpacked where the preset web looks for them
# (build-web/deps):
#   make web          build build-web/parvelin.html
#   make test-web     the library's suites under node, and the page's tests in
#                     headless chromium and firefox-esr against the native tool
#   make bench-web    256 MiB through the page in both browsers and through
#                     the native tool; Argon2id at the defaults in both and
#                     in the native library

WEB_PACKAGES := emscripten nodejs make cmake ninja-build dpkg-dev googletest nlohmann-json3-dev
WEB_TEST_PACKAGES := chromium firefox-esr
MBEDTLS_SOURCE_PACKAGE := mbedtls=2.28.3-1

.PHONY: deps-web deps-web-test web-sources configure-web web web-npm test-web bench-web clean-web

deps-web:
	@tools/need-packages $(WEB_PACKAGES)

# The browsers, installed before the preset web looks for them.
deps-web-test:
	@tools/need-packages $(WEB_TEST_PACKAGES)

web-sources: deps-web
	tools/fetch-debian-source $(SECP256K1_SOURCE_PACKAGE) build-web/deps
	tools/fetch-debian-source $(MBEDTLS_SOURCE_PACKAGE) build-web/deps
	tools/fetch-debian-source $(SODIUM_SOURCE_PACKAGE) build-web/deps

configure-web: web-sources
	cmake --preset web

web: configure-web
	cmake --build --preset web --target parvelin_page
	@ls -l build-web/parvelin.html; sha256sum build-web/parvelin.html

# puppeteer-core, exactly as web/package-lock.json pins it.
web-npm:
	@command -v npm >/dev/null || tools/need-packages npm
	@if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules ]; then \
	  cd web && npm ci --no-audit --no-fund && touch node_modules; fi

test-web: deps-web-test configure-web configure web-npm
	cmake --build --preset release --target parvelin protected_key
	cmake --build --preset web
	ctest --preset web

bench-web: deps-web-test configure-web configure web-npm
	cmake --build --preset release --target parvelin protected_key
	cmake --build --preset web --target parvelin_page
	PARVELIN_PAGE=build-web/parvelin.html PARVELIN_MODULE=build-web/web/parvelin.js PARVELIN_TOOL=build/parvelin \
	  node web/bench/bench.mjs
	PARVELIN_PAGE=build-web/parvelin.html PARVELIN_MODULE=build-web/web/parvelin.js PARVELIN_TOOL=build/parvelin \
	  PARVELIN_PROTECTED_KEY=build/tests/web/protected_key node web/bench/kdf.mjs

clean-web:
	rm -rf build-web

# --- Release ---------------------------------------------------------------
#   make release      everything a release needs, in build-release/ (README.md,
#                     "Getting a release"): the Debian packages, the Windows zip,
#                     the source tarball, the page and SHA256SUMS over them, then
#                     checked (tests/release/check_release.py). It refuses a tree
#                     whose tracked files have changes that are not committed.

RELEASE_PACKAGES := git zip unzip python3-pefile wine wine64 binutils-mingw-w64-x86-64
# The zip's LICENSE quotes the notices of what parvelin.exe is made of, from
# Debian's source packages: the libraries compiled into it, and the
# MinGW-w64 runtime it is linked with (the version Debian 12 installs).
MINGW_SOURCE_PACKAGE := mingw-w64=10.0.0-3
# RELEASE_CHECK=no leaves the checks out (make reproducible's second build,
# whose sums must be those of the first, checked one).
RELEASE_CHECK ?= yes

.PHONY: deps-release release-sources release

deps-release:
	@tools/need-packages $(RELEASE_PACKAGES)

release-sources: deps-windows
	tools/fetch-debian-source $(SECP256K1_SOURCE_PACKAGE) build-windows/deps
	tools/fetch-debian-source $(SODIUM_SOURCE_PACKAGE) build-windows/deps
	tools/fetch-debian-source $(MINGW_SOURCE_PACKAGE) build-windows/deps

release:
	@packaging/release.sh --check-tree
	@$(MAKE) --no-print-directory deps-release package windows release-sources
	packaging/release.sh build-release
	@if [ "$(RELEASE_CHECK)" != no ]; then /usr/bin/python3 tests/release/check_release.py build-release; fi
