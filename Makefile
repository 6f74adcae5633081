# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run [ARGS='…']   install what is missing, build (Release), run the tool
#   make test             the same set-up with the tests, then run them all

SHELL := /bin/bash

BUILD_DIR ?= build
BUILD_TYPE ?= Release
ARGS ?=

# Debian packages the build and the tests need.
PACKAGES := g++ make cmake ninja-build pkg-config libsecp256k1-dev libssl-dev \
            libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography valgrind

CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPARVELIN_WERROR=ON

.PHONY: deps configure build run test clean

# Installs missing packages when run as root; otherwise prints the command
# that would, and stops.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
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

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR)

run: configure
	cmake --build $(BUILD_DIR) --target parvelin
	./$(BUILD_DIR)/parvelin $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j 2

clean:
	rm -rf $(BUILD_DIR)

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
	@$(MAKE) --no-print-directory deps PACKAGES="$(CLANG_PACKAGES)"
	CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPARVELIN_WERROR=ON -DPARVELIN_SANITIZE=address,undefined
	cmake --build build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j 2

# New inputs a fuzzer finds go to build-fuzz/corpus/NAME; crashes to build-fuzz/.
fuzz: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(CLANG_PACKAGES)"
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
