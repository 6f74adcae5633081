# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run [ARGS='…']   install what is missing, build (Release), run the tool
#   make test             the same set-up with the tests, then run them all

BUILD_DIR ?= build
BUILD_TYPE ?= Release
ARGS ?=

# Debian packages the build and the tests need.
PACKAGES := g++ make cmake ninja-build pkg-config libsecp256k1-dev libssl-dev \
            libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography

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

# The Windows x86-64 build, cross-compiled with MinGW-w64 and tested under
# Wine (docs/windows.md); the same set-up, from Debian's packages:
#   make windows          build $(WINDOWS_BUILD_DIR)/parvelin.exe
#   make test-windows     the same with the tests, then run them under Wine

WINDOWS_BUILD_DIR ?= build-windows
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 make cmake ninja-build \
                    dpkg-dev googletest
WINDOWS_TEST_PACKAGES := wine wine64 python3 python3-cryptography
# libsecp256k1 is compiled for Windows from Debian's source package of the
# version the Linux build links (Debian 12's).
SECP256K1_SOURCE_PACKAGE := libsecp256k1=0.2.0-2
SECP256K1_SOURCE_DIR := $(abspath $(WINDOWS_BUILD_DIR))/deps/libsecp256k1-0.2.0

WINDOWS_CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPARVELIN_WERROR=ON \
                       --toolchain cmake/mingw-w64-x86_64.cmake \
                       -DPARVELIN_SECP256K1_SOURCE=$(SECP256K1_SOURCE_DIR) \
                       -DPARVELIN_LINUX_BINARY=$(abspath $(BUILD_DIR))/parvelin

.PHONY: deps-windows deps-test-windows configure-windows windows test-windows clean-windows

deps-windows:
	@tools/need-packages $(WINDOWS_PACKAGES)

deps-test-windows: deps-windows
	@tools/need-packages $(WINDOWS_TEST_PACKAGES)

# The toolchain is fixed when the build directory is made; later runs of
# the build reconfigure by themselves as needed.
configure-windows: deps-windows
	tools/fetch-debian-source $(SECP256K1_SOURCE_PACKAGE) $(WINDOWS_BUILD_DIR)/deps
	test -f $(WINDOWS_BUILD_DIR)/CMakeCache.txt || cmake -S . -B $(WINDOWS_BUILD_DIR) $(WINDOWS_CMAKE_FLAGS)

windows: configure-windows
	cmake --build $(WINDOWS_BUILD_DIR) --target parvelin
	tests/windows/imports.sh x86_64-w64-mingw32-objdump $(WINDOWS_BUILD_DIR)/parvelin.exe

test-windows: deps-test-windows configure-windows
	cmake --build $(WINDOWS_BUILD_DIR)
	tools/test-windows $(WINDOWS_BUILD_DIR) -j 2

clean-windows:
	rm -rf $(WINDOWS_BUILD_DIR)
