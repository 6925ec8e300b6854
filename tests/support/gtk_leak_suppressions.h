// Under the sanitizer preset: leaks that GTK, WebKitGTK and the libraries below them keep for the whole
// process (type registrations, caches, the web process connection) are theirs, not this program's.
//
// It defines the hook the leak checker asks for its suppressions: include it in exactly one file of each
// test program that starts GTK.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n";
}
