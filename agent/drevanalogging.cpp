#include "drevanalogging.h"

Q_LOGGING_CATEGORY(DREVANA, "org.orv.drevana", QtInfoMsg)
