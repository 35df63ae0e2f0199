// What the desktop offers a program: message boxes and opening a folder.
#pragma once

// Shows a message box where a display exists; the text always goes to standard
// error too, so a player without a desktop still reads it.
void message_box(const char* title, const char* text);

// Opens the folder (a path without its trailing slash) in the desktop's file
// browser; does nothing when the desktop has no opener.
void desktop_open_folder(const char* path);
