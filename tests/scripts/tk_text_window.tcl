# A real Tk text box for the tests of typing: one text widget that fills the window. Run with `wish`.
#
#   wish tk_text_window.tcl [TITLE]
#
# It reads one command per line on standard input and answers each with one line:
#   get     -> "text HEX": the widget's text, its UTF-8 bytes in hexadecimal
#   clear   -> "cleared": the text is emptied and the widget has the focus
#   quit
# and writes, unasked, "ready" once the window is mapped and the text widget has the focus.
set title [expr {$argc > 0 ? [lindex $argv 0] : "kivo tk window"}]
wm title . $title
wm geometry . 520x320+60+60
text .t -width 60 -height 15 -insertofftime 0
pack .t -fill both -expand 1

set announced 0
bind .t <FocusIn> {
  if {!$announced} {
    set announced 1
    after idle {puts ready; flush stdout}
  }
}

proc on_line {} {
  if {[gets stdin line] < 0} {
    exit
  }
  switch -- $line {
    get {
      puts "text [binary encode hex [encoding convertto utf-8 [.t get 1.0 {end - 1 chars}]]]"
    }
    clear {
      .t delete 1.0 end
      focus -force .t
      puts cleared
    }
    quit {
      exit
    }
  }
  flush stdout
}

fconfigure stdin -blocking 0 -buffering line
fileevent stdin readable on_line
update
focus -force .t
