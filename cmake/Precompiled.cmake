# Precompiled headers: most of a compile here is spent parsing Qt's, the standard library's and
# GoogleTest's headers again for every source file. Each heavy target parses them once.
option(VANTRIQ_PCH "Precompile the Qt, standard library and test framework headers" ON)

set(VANTRIQ_PCH_CORE
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <deque>
  <functional> <limits> <memory> <mutex> <optional> <span> <string> <thread> <utility> <vector>
  <QByteArray> <QDir> <QFile> <QFileInfo> <QObject> <QString> <QStringList>)
set(VANTRIQ_PCH_WIDGETS
  <QApplication> <QColor> <QComboBox> <QKeyEvent> <QLabel> <QLineEdit> <QMouseEvent> <QPainter>
  <QPointer> <QPushButton> <QThreadPool> <QTimer> <QWidget>)
set(VANTRIQ_PCH_TEST <QCoreApplication> <QTemporaryDir> <gtest/gtest.h>)
set(VANTRIQ_PCH_WIDGETS_TEST <QAbstractButton> <QSignalSpy> <QTest>)

# vantriq_pch(<target> <kind>...): kinds core, widgets, test, widgets_test (cumulative lists are
# named one by one).
function(vantriq_pch target)
  if(NOT VANTRIQ_PCH)
    return()
  endif()
  set(headers "")
  foreach(kind IN LISTS ARGN)
    string(TOUPPER ${kind} kind)
    list(APPEND headers ${VANTRIQ_PCH_${kind}})
  endforeach()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
