# Only the model: its bytes that are not UTF-8 come out as U+FFFD (escaped or not), in a document
# that the run printed whole (exit status 0, nothing on standard error).
/"model": /!d
s/^ *//
s/,$//
s/\\ufffd/�/g
s/\\uFFFD/�/g
