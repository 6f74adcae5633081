# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run [ARGS='…']   install what is missing, build (Release), run the tool
#   make test             the same set-up with the tests, then run them all

BUILD_DIR ?= build
BUILD_TYPE ?= Release
ARGS ?=
PREFIX ?=

# Debian packages the build and the tests need.
PACKAGES := g++ make cmake ninja-build pkg-config libsecp256k1-dev libssl-dev \
            libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography \
            scdoc groff-base git

CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPARVELIN_WERROR=ON

.PHONY: deps configure build run test install clean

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

install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD_DIR)
