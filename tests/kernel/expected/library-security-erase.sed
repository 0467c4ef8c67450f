# The waiting message is redrawn once a second while the sequence runs: how often depends on
# timing, so a run of redraws counts as the first one.
s/\(\r\t\tPlease wait, this may take several minutes   \)\(\r\t\tPlease wait, this may take several minutes\(   \|\.\{1,3\}\)\)*/\1/
