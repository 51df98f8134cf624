# The two ways in: `make run` serves the example link file, `make test`
# builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test release asan deps fuzz clean

deps:
	@bash tools/install-deps.sh

release: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS)

asan: deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLP_SANITIZE=address,undefined
	cmake --build $(BUILD)/asan -j $(JOBS)

run: release
	$(BUILD)/release/linkpage -linkfile examples/mylinks.yml

test: release asan
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
