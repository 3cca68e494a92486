// SPDX-License-Identifier: GPL-2.0-or-later
// What the line's side (serve.cpp) and the server's (http_libevent.cpp) share:
// the job waiting or on the line, the keyboard panel's changes, and what the
// pages are shown. Every function here may be called from either thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The most a request's body may bring: a listing of --encoding=utf-8's size.
constexpr size_t PANEL_BODY_MAX = 1 << 20;

// The most of a check's lines kept for its answer, and of report lines kept
// for a page that comes late (each up to PANEL_LINE_MAX bytes).
constexpr size_t PANEL_CHECK_MAX = 32768;
constexpr int PANEL_REPORT_KEPT = 64;
constexpr size_t PANEL_LINE_MAX = 200;
// Room for any JSON made of them: every byte may take six ("\u00XX").
constexpr size_t PANEL_JSON_MAX = 6 * (PANEL_CHECK_MAX + PANEL_REPORT_KEPT * PANEL_LINE_MAX) + 8192;

enum panel_job { PANEL_NONE, PANEL_CHECK, PANEL_SEND };

// A listing's settings from the page.
struct panel_listing {
    int encoding;          // enum encoding
    uint32_t pause_ms;     // after every key
    int release;           // a release frame after each key
    uint32_t from_line;    // 1: all of it
    char name[64];         // what messages call it
};

// Takes a job for the line, with its listing of len bytes: 0, or 409 when
// one of its kind is waiting or running already (why says so). A check may
// wait for the end of a listing on the line, and its body stays the caller's
// (unchanged) until its answer is taken; a listing's is copied, and kept
// after its end, for the pages and for Resume.
int panel_offer(enum panel_job job, const struct panel_listing *l, const char *body, size_t len, const char **why);

// A key of the keyboard panel going down or up (Linux key code), or with
// key -1 every one of them going up: 0, or 409 for a key pressed while a
// listing is on the line (one let go is taken: the listing let it up).
int panel_key(int key, int down, const char **why);

// The line's side, before the server starts: nothing waiting, no key held.
struct settings;
void panel_init(const struct settings *st);

// The line's side takes the job waiting, with its listing and settings in
// *s (the run's st with the page's), under one lock, so that what runs is
// what was offered for that job: PANEL_NONE when none waits. From then on the
// job is on the line (a listing's start lets every panel key up and drops
// the changes queued).
enum panel_job panel_take(const struct settings *st, struct settings *s);

// The keyboard panel's changes as a session's source (evdev.h): the changes
// in order, or, after more came than are kept, the difference between the
// keys held and those handed over; -1 once a job waits, so that the session
// lets every key up and gives the line over.
struct input_change;
int panel_next(uint64_t until_ns, struct input_change *c, int (*stop)(void));

// The page's Stop: the listing on the line ends after the frame it is in.
// Returns 1 when one was running.
int panel_stop(void);

// Resume: the listing kept sent again from line from_line, with its own
// settings: 0, 409 while one is on the line, or 400 when none was kept.
int panel_resume(uint32_t from_line, const char **why);

// The listing kept: its bytes, and their count in *len. For the server's
// thread, whose offers alone change them.
const char *panel_listing_body(size_t *len);

// Changes every time what the pages are shown changes.
uint32_t panel_generation(void);

// What the pages are shown, as one JSON object, with the report lines from
// number *seq on (then *seq is past the last). Returns its length.
size_t panel_state_json(char *out, size_t out_len, uint32_t *seq);

// The answer of the last check once it is done: 1 with the JSON of it, and
// the check forgotten; 0 while it runs.
int panel_check_answer(char *out, size_t out_len);

// For the server: the session's settings the page shows.
struct panel_modes {
    int layout, turbo, game, release;
    uint32_t pause_ms;
    const char *encoding; // the page's encoding first chosen: --encoding's, else "utf-8"
};
void panel_get_modes(struct panel_modes *m);

// Appends s as a JSON string (quoted, escaped; a byte beyond ASCII as the
// character of that number, so that any bytes give valid JSON) to out at
// *at, within out_len.
void json_put_string(char *out, size_t out_len, size_t *at, const char *s, size_t len);
