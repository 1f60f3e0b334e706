// Random bytes from the system's own generator, fit for secrets.
#pragma once

// 1 with count bytes in bytes; 0 when the system gave none.
int randomBytes(unsigned char* bytes, int count);
