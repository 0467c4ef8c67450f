# The controller's I/O counters count what the guest read while it booted.
s/^\( *"\(data_units_read\|data_units_written\|data_read_bytes\|data_written_bytes\|host_read_commands\|host_write_commands\)": \)[0-9]*/\1(counted while booting)/
