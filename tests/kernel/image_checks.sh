# Checks on the throw-away disk images after the guest powered off. Sourced; each check takes the
# image file and its arguments, prints why it failed and returns non-zero then.

# only_byte IMAGE HEX SECTORS: the image holds SECTORS sectors, every byte of them HEX. A missing,
# empty or short image fails.
only_byte() {
  local image=$1 octal size
  if [ ! -f "$image" ]; then
    echo "$(basename "$image") is missing"
    return 1
  fi
  size=$(stat -c %s "$image")
  if [ "$size" -ne $(($3 * 512)) ]; then
    echo "$(basename "$image") holds $size bytes, not $(($3 * 512))"
    return 1
  fi
  octal=$(printf '\\%03o' "0x$2")
  local others
  others=$(LC_ALL=C tr -d "$octal" < "$image" | wc -c)
  [ "$others" -eq 0 ] && return 0
  echo "$others bytes of $(basename "$image") are not $2h"
  return 1
}
