# The run's duration is the machine's.
s/^morrowkeep_scrape_duration_seconds .*/morrowkeep_scrape_duration_seconds (the run's)/
