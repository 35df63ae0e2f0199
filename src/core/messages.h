// The message ring: texts for the player, shown on screen and kept in the log.
#pragma once

constexpr int kMessageLines = 1000;
constexpr int kMessageLength = 127;
constexpr int kVisibleMessages = 5;

// Logs the text (adding a line feed when it has none) and stores it as the newest
// on-screen line, shown for 2 seconds after the last message.
void post_message(const char* text);

// Formats a text and posts it.
void post_messagef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The i-th newest stored line (0 = newest), or "" past what was stored.
const char* message_line(int i);

// Messages posted since start-up (or the last reset).
long messages_posted();

// The number of lines the HUD shows now (0..5).
int messages_visible();

// Expires old lines: one every 5 seconds once the 2-second hold has passed.
void messages_update(double now_seconds);

// Empties the ring.
void messages_reset();
