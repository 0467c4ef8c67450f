# argv[0] is the program as it was started: a name on the PATH in the guest, a path elsewhere.
/"argv": \[/{n;s/^\( *\)"[^"]*"/\1"morrowkeep-service"/}
