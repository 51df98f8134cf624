# The two ways in: `make run` serves the example link file, `make test`
# builds everything and runs every test. `make check` is the quick loop: the
# release build and its unit and end-to-end tests.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run check test server release asan tsan build-deps deps fuzz browser includes clean
FUZZ_SECONDS ?= 60

# What building the server needs, and what everything else needs as well.
build-deps:
	@bash tools/install-deps.sh build

deps:
	@bash tools/install-deps.sh test

# The server alone, in the release tree with its tests left out, so that it
# builds where only cmake, ninja and g++ are installed.
server: build-deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD)/release -j $(JOBS) --target linkpage

release: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(BUILD)/release -j $(JOBS)

asan: deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLP_SANITIZE=address,undefined
	cmake --build $(BUILD)/asan -j $(JOBS)

fuzz: deps
	CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DLP_SANITIZE=address,undefined -DLP_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	bash tools/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

# The concurrent parts under ThreadSanitizer: the end-to-end suite against a
# server built with it (dynamically linked, for this build only).
tsan: deps
	cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLP_SANITIZE=thread
	cmake --build $(BUILD)/tsan -j $(JOBS)

# The page in a real browser (headless Chromium driven by Playwright).
browser: release
	bash tests/browser/run.sh $(BUILD)/release/linkpage

# Every include in src/ points down the layer order of src/README.md.
includes:
	bash tools/check-includes.sh

run: server
	$(BUILD)/release/linkpage -linkfile examples/mylinks.yml

check: includes release
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test: includes release asan tsan
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -L e2e
	$(MAKE) browser
	$(MAKE) fuzz

clean:
	rm -rf $(BUILD)
