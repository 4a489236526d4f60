# The two front doors: `make dist` builds the deliverables, `make check` runs
# every test. Both install the Debian packages they need when missing.
# `make bench` measures every build and writes docs/performance.md.
.PHONY: dist check bench deps clean

dist:
	bash tools/dist.sh

check:
	bash tools/check.sh

bench:
	bash tools/bench.sh

deps:
	bash tools/install-deps.sh

clean:
	rm -rf build dist
