"""Detailed LIST lines as Unix `ls -l` writes them.

Each line has exactly nine blank-separated tokens (mode, links, owner, group, size,
month, day, time or year, name). Months are English whatever the locale. A file
changed within the last six months shows "Mmm dd hh:mm", an older one or one dated
in the future "Mmm dd  yyyy". Times are local, like the file times the client
compares them with.
"""
import stat
import time

MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun",
          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")

# ls counts half of an average Gregorian year as "recent".
SIX_MONTHS = 31556952 // 2


def format_line(name, st, now):
    """One listing line (without line end) for `name` with stat result `st`."""
    when = time.localtime(st.st_mtime)
    age = now - st.st_mtime
    if 0 <= age <= SIX_MONTHS:
        clock = "%02d:%02d" % (when.tm_hour, when.tm_min)
    else:
        clock = " %d" % when.tm_year
    return "%s %3d ftp      ftp      %10d %s %2d %s %s" % (
        stat.filemode(st.st_mode), st.st_nlink, st.st_size,
        MONTHS[when.tm_mon - 1], when.tm_mday, clock, name)


def is_listed(name):
    """Dot files (the server's own temporary files, folder keepers) stay hidden, as with ls."""
    return not name.startswith(".")
