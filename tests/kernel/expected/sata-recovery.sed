# SSDBacKup's time line is the guest's clock.
s#20[0-9]\{2,3\} / [ 1][0-9] / [ 123][0-9] [ 12][0-9]:[ 1-5][0-9]:[ 1-6][0-9] $#@CLOCK@ #
