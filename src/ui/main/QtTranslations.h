#pragma once

class QTranslator;

// Makes the toolkit's own texts (the file dialogs' "Look in", "Save", "Cancel", the standard
// buttons) Chinese like the rest of the tool: installs the toolkit's translation for zh_CN from
// its translations folder and returns it (the application owns it). Nothing, with a line in the
// log, when that file is not installed; the texts then stay English. Call on the UI thread,
// after the application object exists.
QTranslator* InstallQtTranslations();
