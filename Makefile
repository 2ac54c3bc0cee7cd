# Quorvala: `make run` builds and starts the app, `make test` runs every test.
# Both install what is missing first (Debian 12). Run them as your own user:
# the package step asks sudo itself, and the app belongs in your session.
BUILD ?= build/release
JOBS ?= $(shell nproc)

PREFIX ?= $(HOME)/.local

.PHONY: run not-sudo test deps ui app unit-tests fuzz clean package install

deps:
	@scripts/install-deps.sh

ui: deps
	@scripts/build-ui.sh

app: ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

# `sudo make run` would build as root and start the app in root's home.
not-sudo:
	@if [ "$$(id -u)" -eq 0 ] && [ -n "$${SUDO_USER:-}" ]; then \
	  echo "make run: started through sudo; run it as $$SUDO_USER, who gets asked for sudo only for packages" >&2; \
	  exit 1; fi

run: not-sudo
	@$(MAKE) --no-print-directory app
	$(BUILD)/quorvala

unit-tests: app
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test: app
	@scripts/run-tests.sh $(BUILD)

# The release package: build/package/quorvala-<version>-linux-x86_64.tar.gz.
package: app
	@scripts/package.sh --binary $(BUILD)/quorvala --out build/package

# Installs the executable, the desktop entry and the icons under PREFIX.
install: app
	@set -e; pkg=$$(scripts/package.sh --binary $(BUILD)/quorvala --out build/package); \
	tmp=$$(mktemp -d); trap 'rm -rf "$$tmp"' EXIT; \
	tar -xzf "$$pkg" -C "$$tmp"; \
	"$$tmp"/$$(basename "$$pkg" .tar.gz)/install.sh --prefix "$(PREFIX)"

clean:
	rm -rf build dist
