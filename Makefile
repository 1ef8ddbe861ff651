# Thin wrapper over the CMake presets (see CMakePresets.json); every step is
# also reachable as `cmake --preset <name>` and `ctest --preset <name>`.
#
#   make          install what is missing, build every deliverable for the
#                 host (x86-64) and the board (armhf), print what was built;
#                 no test or benchmark program
#   make test     build the test programs (in the same build trees, from the
#                 same objects) and run the whole suite: host, armhf under
#                 qemu-arm, armhf again on Debian's ARM kernel
#                 (qemu-system-arm), address+undefined and thread sanitizer
#                 builds
#   make bench    build and run the benchmarks on the host, one run; with
#                 BENCH_RUNS=5 the table pools five runs taken in turns
#   make package  Debian packages for amd64 and armhf (libperchkit-dev,
#                 perchkit-demos) in build/<preset>/packages/, then lists them

export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)
BENCH_RUNS ?= 1

.PHONY: all deps test bench package clean
all: deps
	cmake --preset host
	cmake --build --preset host
	cmake --preset armhf
	cmake --build --preset armhf
	@tools/deliverables host armhf

deps:
	@tools/deps/ensure build

test: deps
	@tools/deps/ensure test
	@tools/run-suite host armhf armvm asan tsan

bench: deps
	cmake --preset host
	cmake --build --preset host --target perchkit_benchmarks
	@PERCHKIT_BENCH_RUNS=$(BENCH_RUNS) tools/run-bench build/host

package: deps
	cmake --preset host
	cmake --build --preset host --target package
	cmake --preset armhf
	cmake --build --preset armhf --target package
	@for deb in build/host/packages/*.deb build/armhf/packages/*.deb; do \
	  echo "== $$deb"; dpkg-deb --info "$$deb" | grep -E '^ (Package|Version|Architecture|Depends):'; \
	  dpkg-deb --contents "$$deb" | awk '$$6 !~ /\/$$/ {print "   " $$6}'; \
	done

clean:
	rm -rf build
