# The bar is redrawn after each chunk written in an even second since the start: how often
# depends on timing, so every draw before the last one, which must show 100%, is dropped.
s/^\(\r\t\tProgress : [0-9]\{1,3\}%  \{0,1\}\[[= ]\{25\}\]\)*\(\r\t\tProgress : 100% \[=\{25\}\]\)$/\2/
