#pragma once
// Renders a window (or any widget) to a PNG file in the test artefacts folder ($NX_TEST_ARTEFACTS,
// set by ctest to <build>/artefacts), so people can look at what the tests drew.

#include <QWidget>

#include <string>

// Writes <artefacts>/<name>.png and gives its path; "" when no artefacts folder is set or the file
// could not be written. The widget is rendered as it stands, shown or not.
std::string RenderToPng(QWidget& widget, const std::string& name);
