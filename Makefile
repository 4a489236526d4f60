# The two front doors: `make dist` builds the deliverables, `make check` runs
# every test. `make bench` measures every build and writes docs/performance.md.
# Each installs the Debian packages it needs when missing (deps), once; the
# scripts behind them do not. CI (.ci/run) installs them first and sets
# OSTREL_DEPS_INSTALLED, so that they are installed once per run.
.PHONY: dist check bench deps clean

dist: deps
	bash tools/dist.sh

check: deps
	bash tools/check.sh

bench: deps
	bash tools/bench.sh

deps:
	@[ -n "$$OSTREL_DEPS_INSTALLED" ] || bash tools/install-deps.sh

clean:
	rm -rf build dist
