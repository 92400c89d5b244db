// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// The uses of Qt's private API in drevana (qpa/qplatformfontdatabase.h, and the AT-SPI bridge's
// headers, qspiaccessiblebridge_p.h and dbusconnection_p.h), kept here.
//
// Why: once the last dialog is gone, the agent lets go of the fonts and glyphs its texts needed. Qt
// keeps every font engine and fallback list it ever made in its font database, and Qt 6.4's public
// API empties that only when application fonts are removed (QFontDatabase::removeAllApplicationFonts()
// does nothing where there are none, as here); the platform font database's repopulation is the one
// call that drops them. And a screen reader started after zond: Qt 6.4's AT-SPI bridge reads
// org.a11y.Status only when the accessibility bus appears on the session bus, and has no public way
// to read it again; the slot it runs then, on the bridge's own session-bus object (which it keeps as
// a private member), is the one way to bring it onto the accessibility bus later.
//
// What it costs: the private API has no compatibility promise, so drevana, and the zond package that
// ships it, is bound to the exact Qt it was built with (Debian: the dependency qt6-base-abi
// (= <version>) that dpkg-shlibdeps adds from the symbol's Qt_6_PRIVATE_API version) and must be
// rebuilt with every new Qt. Built against another Qt than the one it runs with, the fonts are kept
// and a warning says so once; a screen reader that comes later then hears nothing until zond restarts.
namespace QtPrivateApi {

// Drops every font engine and fallback list that nothing uses any more; what a dialog needs is found
// again when it is next laid out. False, doing nothing, where this Qt is not the one of the build.
bool repopulateFontDatabase();

// True where the platform's accessibility is Qt's AT-SPI bridge (xcb and Wayland).
bool hasAtSpiBridge();

// Has the AT-SPI bridge read org.a11y.Status again and follow it: it connects to the accessibility
// bus and registers the application when accessibility came on, and goes quiet when it went off.
// False, doing nothing, where there is no bridge or this Qt is not the one of the build.
bool rereadAccessibilityStatus();

} // namespace QtPrivateApi
