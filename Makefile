# The two front doors: `make dist` builds the deliverables, `make check` runs
# every test. `make bench` measures every build and writes docs/performance.md.
# Each installs the Debian packages it needs when missing (deps), once; the
# scripts behind them do not, so that CI (.ci/run) installs them once too.
.PHONY: dist check bench deps clean

dist: deps
	bash tools/dist.sh

check: deps
	bash tools/check.sh

bench: deps
	bash tools/bench.sh

deps:
	bash tools/install-deps.sh

clean:
	rm -rf build dist
