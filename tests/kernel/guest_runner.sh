# The payload runner, sourced by the guest's /init. run_case NAME INPUT PROGRAM ARG... runs the
# program with the text INPUT on standard input and prints its standard output and standard
# error in base64 between markers, so that the host can cut out exactly the bytes of each run and
# its exit status. The begin marker comes first: a run that restarts the guest leaves no end.

run_case() {
  name=$1
  printf '%s' "$2" > /tmp/in
  shift 2
  echo "@@MK-BEGIN $name"
  "$@" < /tmp/in > /tmp/out 2> /tmp/err
  status=$?
  base64 < /tmp/out
  echo "@@MK-STDERR $name"
  base64 < /tmp/err
  echo "@@MK-END $name status=$status"
}
