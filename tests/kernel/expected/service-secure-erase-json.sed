# argv[0] is the program as it was started: a name on the PATH in the guest, a path elsewhere.
/"argv": \[/{n;s/^\( *\)"[^"]*"/\1"morrowkeep-service"/}
# The password file's path: the guest's own, a test's folder elsewhere.
/"--password-file",/{n;s/"[^"]*"/"@PASSWORD_FILE@"/}
