# The two front doors: `make dist` builds the deliverables, `make check` runs
# every test. Both install the Debian packages they need when missing.
.PHONY: dist check deps clean

dist:
	bash tools/dist.sh

check:
	bash tools/check.sh

deps:
	bash tools/install-deps.sh

clean:
	rm -rf build dist
