#include "zondhostlogging.h"

Q_LOGGING_CATEGORY(ZOND_HOST, "org.orv.brisna.zond", QtInfoMsg)
