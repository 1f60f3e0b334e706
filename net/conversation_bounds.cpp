// The bounds of whole conversations, apart from the rest so that a test
// program can link shorter ones in their place.
#include "net/transport.h"

// A check reads at most 256 header blocks: on a link of a few kilobytes a
// second they come in well under this.
extern const int CHECK_CONVERSATION_SECONDS = 180;
// The login, and one message read whole within its own bound.
extern const int VIEW_CONVERSATION_SECONDS = 300;
