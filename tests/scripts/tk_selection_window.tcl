# A real Tk text box for the tests of capture and replacement: one text widget that fills a toplevel.
# Run with `wish`:
#
#   wish tk_selection_window.tcl ?-place WxH+X+Y? ?-title TITLE? ?-noprimary? ?-nopaste?
#
# With -noprimary the text does not export its selection as the PRIMARY selection (a program that keeps
# its selection to itself: only a copy keystroke reaches it). With -nopaste Shift+Insert does nothing (a
# program that cuts with Shift+Delete but pastes with other keys only).
#
# (Not -geometry: wish takes that for itself.)
#
# Texts travel in base64 of their UTF-8 bytes, so that any text fits on one line. It reads one command per
# line on standard input and answers each with one line:
#   set TEXT64 ?FROM TO?   sets the text, selects characters FROM..TO (the insert cursor at TO), takes the
#                          focus                                                    -> ok
#   get                    the text, what is selected, and whether the text has the focus
#                                                       -> text TEXT64 SELECTED64 FOCUSED(0|1)
#   focus                  raises the window and focuses the text                   -> ok
#   set_clipboard TEXT64   Tk owns the clipboard with the text                      -> ok
#   get_clipboard          the clipboard's text as Tk reads it                      -> clipboard TEXT64 | none
#   quit                                                                            -> bye
# and writes, unasked, once the text has the focus:
#   ready WINDOW ROOT-X ROOT-Y
#     WINDOW: the window of `.` in hexadecimal (the window manager manages its parent, Tk's wrapper, which
#     carries the title); ROOT-X ROOT-Y: the top-left corner of the text on the screen.

set geometry 600x300+40+40
set title "Tk text"
set primary 1
set paste 1
for {set i 0} {$i < $argc} {incr i} {
    switch -- [lindex $argv $i] {
        -place {set geometry [lindex $argv [incr i]]}
        -title {set title [lindex $argv [incr i]]}
        -noprimary {set primary 0}
        -nopaste {set paste 0}
    }
}

proc encode {text} { return [binary encode base64 [encoding convertto utf-8 $text]] }
proc decode {text} { return [encoding convertfrom utf-8 [binary decode base64 $text]] }
proc reply {line} { puts $line; flush stdout }

wm title . $title
wm geometry . $geometry
text .t -wrap char -exportselection $primary -font {Courier 12}
pack .t -fill both -expand 1
if {!$paste} { event delete <<Paste>> <Shift-Key-Insert> }

proc focus_text {} {
    raise .
    focus -force .t
}

proc on_input {} {
    while {[gets stdin line] >= 0} { on_line $line }
    if {[eof stdin]} { exit 0 }
}

proc on_line {line} {
    set command [lindex $line 0]
    switch -- $command {
        set {
            .t delete 1.0 end
            .t insert 1.0 [decode [lindex $line 1]]
            .t tag remove sel 1.0 end
            if {[llength $line] == 4} {
                .t tag add sel "1.0 + [lindex $line 2] chars" "1.0 + [lindex $line 3] chars"
                .t mark set insert "1.0 + [lindex $line 3] chars"
            }
            focus_text
            reply ok
        }
        get {
            set selected ""
            catch {set selected [.t get sel.first sel.last]}
            reply [list text [encode [.t get 1.0 end-1c]] [encode $selected] [expr {[focus] eq ".t"}]]
        }
        focus { focus_text; reply ok }
        set_clipboard {
            clipboard clear
            clipboard append -- [decode [lindex $line 1]]
            reply ok
        }
        get_clipboard {
            # As Tk's own paste reads it: UTF-8 where the owner gives it, else STRING.
            if {[catch {clipboard get -type UTF8_STRING} text] && [catch {clipboard get} text]} {
                reply none
            } else {
                reply [list clipboard [encode $text]]
            }
        }
        quit { reply bye; exit 0 }
        default { reply [list error "unknown command $command"] }
    }
}

fconfigure stdin -blocking 0 -encoding utf-8
fileevent stdin readable on_input
# Announced once the text has the keyboard focus.
set announced 0
bind .t <FocusIn> {
    if {!$announced} {
        set announced 1
        after idle {reply [list ready [winfo id .] [winfo rootx .t] [winfo rooty .t]]}
    }
}
focus_text
