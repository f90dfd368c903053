# Picture fixtures for the thumbnail tests and bench, made with the real
# ImageMagick convert and jhead:
#
#   . "$(dirname "$0")/pictures.sh"
#   pictures_init DIR     # base pictures in DIR (plain names: jhead -rgt runs mogrify through a shell)
#   picture land|port|bare|pdf DEST [DATE]
#                         # a copy at DEST, any name; DATE (YYYY:MM:DD-hh:mm:ss) goes into its Exif header
#
# land: 640x480 with a 160x120 Exif thumbnail; port: 480x640 with a 120x160
# one; bare: a JPEG with no Exif thumbnail; pdf: a small PDF document.
# REAL_CONVERT is ImageMagick's convert (a stand-in may shadow it on PATH).

REAL_CONVERT=/usr/bin/convert
[ -x "$REAL_CONVERT" ] || REAL_CONVERT=$(command -v convert)
PICTURES=

pictures_init() {
  PICTURES=$1
  mkdir -p "$PICTURES"
  "$REAL_CONVERT" -size 640x480 gradient:red-blue "$PICTURES/land.jpg"
  "$REAL_CONVERT" -size 480x640 gradient:green-yellow "$PICTURES/port.jpg"
  "$REAL_CONVERT" -size 320x200 xc:gray "$PICTURES/bare.jpg"
  local p
  for p in land port; do
    jhead -q -mkexif "$PICTURES/$p.jpg" >/dev/null
    jhead -q -rgt "$PICTURES/$p.jpg" >/dev/null
  done
  printf '%%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' >"$PICTURES/pdf.pdf"
}

picture() {
  local kind=$1 dest=$2 date=${3:-}
  local ext=jpg
  [ "$kind" = pdf ] && ext=pdf
  mkdir -p "$(dirname -- "$dest")"
  cp -- "$PICTURES/$kind.$ext" "$dest"
  [ -z "$date" ] || jhead -q "-ts$date" "$dest" >/dev/null
}

# The Exif date of a picture, as jhead shows it.
exif_date() { jhead -q "$1" 2>/dev/null | sed -n 's/^Date\/Time *: //p'; }

# Whether a JPEG still carries an embedded Exif thumbnail.
has_embedded_thumbnail() {
  local probe
  probe=$(mktemp -u)
  jhead -q -st "$probe" "$1" >/dev/null 2>&1
  [ -s "$probe" ] && { rm -f "$probe"; return 0; }
  rm -f "$probe"
  return 1
}
