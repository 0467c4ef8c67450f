# Checks on the throw-away disk images after the guest powered off. Sourced; each check takes the
# image file and its arguments, prints why it failed and returns non-zero then.

# only_byte IMAGE HEX: every byte of the image is HEX.
only_byte() {
  local image=$1 octal
  octal=$(printf '\\%03o' "0x$2")
  local others
  others=$(LC_ALL=C tr -d "$octal" < "$image" | wc -c)
  [ "$others" -eq 0 ] && return 0
  echo "$others bytes of $(basename "$image") are not $2h"
  return 1
}
