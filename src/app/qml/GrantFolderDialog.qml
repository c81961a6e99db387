import QtQuick
import QtQuick.Dialogs

// The grant button's folder dialog. Qt 6.4's folder dialog takes one folder per confirmation;
// its non-native form lists folders with Qt.labs.folderlistmodel.
FolderDialog {
    required property QtObject chooser

    objectName: "grantFolderDialog"
    onAccepted: chooser.finish([selectedFolder])
    onRejected: chooser.finish([])
}
