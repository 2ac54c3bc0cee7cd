# Quorvala: `make run` builds and starts the app, `make test` runs every test.
# Both install what is missing first (Debian 12, as root).
BUILD ?= build/release
JOBS ?= $(shell nproc)

.PHONY: run test deps ui app unit-tests fuzz clean

deps:
	@scripts/install-deps.sh

ui: deps
	@scripts/build-ui.sh

app: ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: app
	$(BUILD)/quorvala

unit-tests: app
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test: app
	@scripts/run-tests.sh $(BUILD)

clean:
	rm -rf build dist
