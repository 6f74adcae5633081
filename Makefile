# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run [ARGS='…']   install what is missing, build (Release), run the tool
#   make test             the same set-up with the tests, then run them all
# And for shipping:
#   make package          the Debian packages (build-package/*.deb), checked by lintian
#   make reproducible     build the packages twice in two folders and compare them
#   make install [PREFIX=DIR]   install the tool and the library (default /usr/local)

BUILD_DIR ?= build
BUILD_TYPE ?= Release
ARGS ?=
PREFIX ?=

# Debian packages the build and the tests need.
PACKAGES := g++ make cmake ninja-build pkg-config libsecp256k1-dev libssl-dev \
            libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography \
            scdoc groff-base git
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
	rm -rf $(BUILD_DIR) build-package
