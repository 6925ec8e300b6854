# The GTK and GLib warnings that kivo never prints in ordinary use: a whole-program test whose kivo printed
# one fails. Sourced by the tests' shared set-up (desktop_session.sh) and by the tests that set up alone.

gtk_warning_pattern='(Gtk-CRITICAL|Gtk-WARNING|GLib-CRITICAL|GLib-GObject-CRITICAL|GLib-WARNING)'

# check_gtk_warnings <file>...: lists the warning lines of kivo's output files on standard error and
# returns 1 when there is one. Missing files are skipped.
check_gtk_warnings() {
  local file found="" files=()
  for file; do [ -f "$file" ] && files+=("$file"); done
  [ ${#files[@]} -gt 0 ] || return 0
  found=$(grep -HE "$gtk_warning_pattern" "${files[@]}") || return 0
  echo "FAIL: kivo printed GTK or GLib warnings:" >&2
  printf '%s\n' "$found" >&2
  return 1
}
