# A clipboard manager for tests (the freedesktop.org CLIPBOARD_MANAGER protocol, text only): it holds the
# CLIPBOARD_MANAGER selection, and when a program that is about to end asks it to save the clipboard (a
# SAVE_TARGETS conversion), it reads the clipboard's text from that program and keeps serving it itself.
# Run with `wish clipboard_manager.tcl`. It writes "ready" once it holds CLIPBOARD_MANAGER, then
# "saved TEXT64" (the text in base64 of its UTF-8 bytes) for each text it took over.
wm withdraw .

proc save {offset maxbytes} {
    if {[catch {selection get -selection CLIPBOARD -type UTF8_STRING} text]} {
        puts "failed $text"
        flush stdout
        error "the clipboard has no text"
    }
    clipboard clear
    clipboard append -- $text
    puts "saved [binary encode base64 [encoding convertto utf-8 $text]]"
    flush stdout
    return ""
}

selection handle -selection CLIPBOARD_MANAGER -type SAVE_TARGETS . save
selection own -selection CLIPBOARD_MANAGER .
# The ownership reaches the X server before "ready" does: update flushes and syncs the connection.
update
puts ready
flush stdout
