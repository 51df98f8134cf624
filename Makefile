# The two ways in: `make run` serves the example link file, `make test`
# builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test release asan deps fuzz clean
FUZZ_SECONDS ?= 60

deps:
	@bash tools/install-deps.sh

release: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS)

asan: deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLP_SANITIZE=address,undefined
	cmake --build $(BUILD)/asan -j $(JOBS)

fuzz: deps
	CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DLP_SANITIZE=address,undefined -DLP_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	bash tools/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

run: release
	$(BUILD)/release/linkpage -linkfile examples/mylinks.yml

test: release asan
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz

clean:
	rm -rf $(BUILD)
