# The controller's I/O counters count what the guest read while it booted.
s/^\(Data units read\|Data units written\|Host read commands\|Host write commands\): .*/\1: (counted while booting)/
