// Bounds of whole conversations short enough for a test; linked into
// test_conversation_bound in place of net/conversation_bounds.cpp.
#include "pop3/connection.h"

extern const int CHECK_CONVERSATION_SECONDS = 1;
extern const int VIEW_CONVERSATION_SECONDS = 3;
