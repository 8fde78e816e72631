// The tool's version. Its parts are string literals so that each text
// carrying them, wide ones included, is joined at compile time: "6.7.3.7892"
// in the migration status stored on the target and, followed by " T0", in
// the report's header; "6.7.3-T0-7892" for the crash-dump assistant.
#pragma once

#define LUMVO_VERSION_NUMBER "6.7.3"
#define LUMVO_VERSION_BUILD "7892"
#define LUMVO_VERSION_RELEASE "T0"
// Number and build: "6.7.3.7892".
#define LUMVO_VERSION_TEXT LUMVO_VERSION_NUMBER "." LUMVO_VERSION_BUILD
