# Reads CHANGELOG.md and writes one of the forms made from it, chosen with -v form=:
#   newest     "VERSION DATE TIME" of the newest release, TIME its noon (UTC) in seconds
#              since 1970 (for SOURCE_DATE_EPOCH)
#   debian     the Debian changelog (also -v package=NAME -v maintainer="NAME <ADDRESS>")
#   appstream  the <release> elements of the AppStream metadata, newest first
#
# The file's form: a release starts with "## VERSION (YYYY-MM-DD)"; its items start with
# "- " and continue on lines indented by two spaces; blank lines separate nothing. Lines
# before the first release are the file's own introduction. An item line over 78
# characters, any other line inside a release, a malformed date or a release without
# items is an error: it is reported with its line number and nothing is written.

BEGIN {
  releases = 0
  failed = 0
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", MonthName, " ")
  split("Sun Mon Tue Wed Thu Fri Sat", DayName, " ")
  split("0 3 2 5 0 3 5 1 4 6 2 4", MonthOffset, " ")
}

function Fail(text) {
  printf "%s:%d: %s\n", FILENAME, FNR, text > "/dev/stderr"
  failed = 1
  exit 1
}

# Day of the week of a date in the Gregorian calendar, 0 for Sunday (Sakamoto's method).
function Weekday(y, m, d) {
  if (m < 3) y -= 1
  return (y + int(y / 4) - int(y / 100) + int(y / 400) + MonthOffset[m] + d) % 7
}

# Days from 1970-01-01 to a date in the Gregorian calendar (Hinnant's days_from_civil).
function DaysSince1970(y, m, d,   era, yoe, doy, doe) {
  if (m <= 2) y -= 1
  era = int(y / 400)
  yoe = y - era * 400
  doy = int((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1
  doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
  return era * 146097 + doe - 719468
}

# The text with the characters that XML gives a meaning to written as references.
function XmlText(s) {
  gsub(/&/, "\\&amp;", s)
  gsub(/</, "\\&lt;", s)
  gsub(/>/, "\\&gt;", s)
  return s
}

/^## / {
  if (releases > 0 && Items[releases] == 0) Fail("release " Version[releases] " has no items")
  if (!match($0, /^## [0-9][0-9A-Za-z.+~]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/))
    Fail("a release line is \"## VERSION (YYYY-MM-DD)\"")
  releases += 1
  Version[releases] = $2
  Date[releases] = substr($3, 2, 10)
  Year[releases] = substr(Date[releases], 1, 4) + 0
  Month[releases] = substr(Date[releases], 6, 2) + 0
  Day[releases] = substr(Date[releases], 9, 2) + 0
  if (Month[releases] < 1 || Month[releases] > 12 || Day[releases] < 1 || Day[releases] > 31)
    Fail("no such date: " Date[releases])
  Items[releases] = 0
  next
}

releases == 0 || /^[ \t]*$/ { next }

length($0) > 78 { Fail("a line longer than 78 characters") }

/^- / {
  Items[releases] += 1
  Item[releases, Items[releases]] = substr($0, 3)
  next
}

/^  [^ ]/ && Items[releases] > 0 {
  n = Items[releases]
  Item[releases, n] = Item[releases, n] "\n" substr($0, 3)
  next
}

{ Fail("inside a release, a line is an item (\"- \") or its continuation (two spaces)") }

END {
  if (failed) exit 1
  if (releases == 0) { FNR = 0; Fail("no release") }
  if (Items[releases] == 0) Fail("release " Version[releases] " has no items")

  if (form == "newest") {
    printf "%s %s %d\n", Version[1], Date[1], DaysSince1970(Year[1], Month[1], Day[1]) * 86400 + 43200
  } else if (form == "debian") {
    for (r = 1; r <= releases; r++) {
      if (r > 1) print ""
      printf "%s (%s) unstable; urgency=medium\n\n", package, Version[r]
      for (i = 1; i <= Items[r]; i++) {
        text = Item[r, i]
        gsub(/\n/, "\n    ", text)
        print "  * " text
      }
      printf "\n -- %s  %s, %02d %s %04d 12:00:00 +0000\n", maintainer,
             DayName[Weekday(Year[r], Month[r], Day[r]) + 1], Day[r], MonthName[Month[r]], Year[r]
    }
  } else if (form == "appstream") {
    for (r = 1; r <= releases; r++) {
      printf "    <release version=\"%s\" date=\"%s\">\n", Version[r], Date[r]
      print "      <description>"
      print "        <ul>"
      for (i = 1; i <= Items[r]; i++) {
        text = Item[r, i]
        gsub(/\n/, " ", text)
        print "          <li>" XmlText(text) "</li>"
      }
      print "        </ul>"
      print "      </description>"
      print "    </release>"
    }
  } else {
    print "changelog.awk: form is newest, debian or appstream" > "/dev/stderr"
    exit 1
  }
}
