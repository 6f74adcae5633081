# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run [ARGS='…']   install what is missing, build (Release), run the tool
#   make test             the same set-up with the tests, then run them all
# And for shipping:
#   make package          the Debian packages (build-package/*.deb), checked by lintian
#   make reproducible     build the packages twice in two folders and compare them
#   make install [PREFIX=DIR]   install the tool and the library (default /usr/local)

SHELL := /bin/bash

BUILD_DIR ?= build
BUILD_TYPE ?= Release
ARGS ?=
PREFIX ?=

# Debian packages the build and the tests need.
PACKAGES := g++ make cmake ninja-build pkg-config libsecp256k1-dev libssl-dev \
            libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography \
            scdoc groff-base git valgrind
# And those that making and checking the Debian packages needs.
PACKAGE_PACKAGES := dpkg-dev file lintian

CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPARVELIN_WERROR=ON

.PHONY: deps deps-package configure build run test install package reproducible clean

# Installs missing packages when run as root; otherwise prints the command
# that would, and stops.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' "$$p" 2>/dev/null | grep -q '^install ok installed$$' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends$$missing; \
	  else \
	    echo "Missing packages; install them with:"; \
	    echo "sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

deps-package: deps
	$(call install_missing,$(PACKAGE_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR)

run: configure
	cmake --build $(BUILD_DIR) --target parvelin
	./$(BUILD_DIR)/parvelin $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j 2

install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The preset "package" (CMakePresets.json) builds with the prefix /usr and
# Debian's hardening flags; lintian must find nothing to warn about. CPack
# gives a .deb's own members the modes of the files it writes, so it runs
# under umask 022.
package: deps-package
	rm -f build-package/*.deb
	umask 022 && cmake --workflow --preset package
	lintian --allow-root --fail-on error,warning build-package/*.deb
	@echo "lintian: no errors and no warnings"; ls -l build-package/*.deb

reproducible: deps-package
	packaging/reproducible.sh

clean:
	rm -rf $(BUILD_DIR) build-package build-sanitize build-fuzz

# --- Hardening -------------------------------------------------------------
#   make test-sanitize     every test, built with AddressSanitizer and UBSan
#   make fuzz              each fuzzer for FUZZ_SECONDS on its corpus
#   make memcheck          the end-to-end tests with the tool under valgrind

CLANG_PACKAGES := clang libclang-rt-dev
FUZZ_SECONDS ?= 60
FUZZERS := flags keys rlp decrypt stream
VALGRIND_TOOL := valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect

.PHONY: test-sanitize fuzz memcheck

test-sanitize: deps
	$(call install_missing,$(CLANG_PACKAGES))
	CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPARVELIN_WERROR=ON -DPARVELIN_SANITIZE=address,undefined
	cmake --build build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j 2

# New inputs a fuzzer finds go to build-fuzz/corpus/NAME; crashes to build-fuzz/.
fuzz: deps
	$(call install_missing,$(CLANG_PACKAGES))
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPARVELIN_FUZZ=ON -DPARVELIN_BUILD_TESTS=OFF
	cmake --build build-fuzz
	@for t in $(FUZZERS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  build-fuzz/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(CURDIR)/build-fuzz/$$t- $(CURDIR)/build-fuzz/corpus/$$t $(CURDIR)/fuzz/corpus/$$t 2>&1 | \
	    grep -E '^(Done|stat::number_of_executed_units|==|SUMMARY)' ; \
	  test $${PIPESTATUS[0]} -eq 0 || exit 1; \
	done

memcheck: build
	PARVELIN_TOOL_WRAPPER="$(VALGRIND_TOOL)" $(BUILD_DIR)/tests/e2e_tests
