// The declarations of the typed modules compile on their own.
#include "shapesapi.h"
