# The controller's I/O counters count what the guest read while it booted.
s/^\( *"\(data_units_read\|data_units_written\|data_read_bytes\|data_written_bytes\|host_read_commands\|host_write_commands\)": \)[0-9]*/\1(counted while booting)/
# argv[0] is the program as it was started: a name on the PATH in the guest, a path elsewhere.
/"argv": \[/{n;s/^\( *\)"[^"]*"/\1"morrowkeep-service"/}
