import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The content of the window under the tray icon: new chat, the latest conversations, a tip,
// the other windows, settings, the update check and quit.
Rectangle {
    id: root

    required property MenuBarViewModel viewModel
    readonly property bool onScreen: visible && Window.window !== null && Window.visibility !== Window.Hidden

    implicitWidth: 280
    implicitHeight: column.implicitHeight
    width: 280
    height: implicitHeight
    color: Theme.background
    focus: true

    // The arrows go from row to row, as in any menu; Tab does the same.
    Keys.onDownPressed: moveFocus(true)
    Keys.onUpPressed: moveFocus(false)
    // Escape closes the menu, as in any menu.
    Keys.onEscapePressed: if (Window.window) Window.window.hide()

    function moveFocus(forward) {
        const current = Window.activeFocusItem
        const from = current && current !== root ? current : root
        const next = from.nextItemInFocusChain(forward)
        if (next)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    onOnScreenChanged: {
        if (onScreen) {
            RelativeTime.refresh()
            viewModel.appeared()
        } else {
            viewModel.disappeared()
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        ColumnLayout {
            spacing: Theme.spacingXS
            Layout.leftMargin: Theme.spacingXL
            Layout.rightMargin: Theme.spacingXL
            Layout.topMargin: Theme.spacingL
            Layout.bottomMargin: Theme.spacingL

            Label {
                text: "Kestrune"
                font: Theme.headline
                color: Theme.primaryText
            }
            Label {
                text: "AI Assistant"
                font: Theme.caption
                color: Theme.secondaryText
            }
        }

        Divider {}

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingXS
            Layout.bottomMargin: Theme.spacingXS

            MenuBarButton {
                objectName: "newChatRow"
                title: "New Chat"
                iconName: "plus.message"
                shortcutDisplay: "Ctrl+Alt+Space"
                accessibilityLabel: "New Chat"
                onClicked: root.viewModel.newChat()
            }
            MenuBarButton {
                objectName: "recentChatsRow"
                visible: root.viewModel.recentSessions.length > 0
                title: "Recent Chats"
                iconName: "clock"
                trailingIcon: root.viewModel.showRecentChats ? "chevron.up" : "chevron.down"
                accessibilityLabel: "Recent chats"
                Accessible.description: root.viewModel.showRecentChats ? "expanded" : "collapsed"
                onClicked: root.viewModel.showRecentChats = !root.viewModel.showRecentChats
            }
        }

        // The divider and the list, opened and closed with a short ease.
        Item {
            id: recentBlock
            objectName: "recentList"
            readonly property bool expanded: root.viewModel.showRecentChats && recentRepeater.count > 0
            Layout.fillWidth: true
            implicitHeight: expanded ? recentContent.implicitHeight : 0
            // Kept visible (at no height) so that its layout stays measured while closed.
            enabled: expanded
            clip: true
            Behavior on implicitHeight {
                NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
            }

            ColumnLayout {
                id: recentContent
                width: parent.width
                spacing: 0
                // Hidden once closed, so that its rows are not there for a screen reader (or
                // the keyboard) while the rows below are drawn where they were.
                visible: recentBlock.expanded || recentBlock.height > 0

                Divider {}
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.spacingXXS
                    Layout.bottomMargin: Theme.spacingXXS

                    Repeater {
                        id: recentRepeater
                        model: root.viewModel.recentSessions

                        AbstractButton {
                            id: recentRow
                            required property var modelData
                            required property int index
                            objectName: "recentRow" + index
                            Layout.fillWidth: true
                            hoverEnabled: true
                            focusPolicy: Qt.StrongFocus
                            leftPadding: Theme.spacingXL
                            rightPadding: Theme.spacingXL
                            topPadding: Theme.spacingM
                            bottomPadding: Theme.spacingM
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.title
                            ThemedToolTip {
                                objectName: "recentHelp"
                                text: recentRow.modelData.title
                                shown: recentRow.hovered
                            }
                            Keys.onReturnPressed: clicked()
                            onClicked: root.viewModel.openSession(modelData.id)

                            contentItem: RowLayout {
                                spacing: 10
                                Item {
                                    implicitWidth: 20
                                    implicitHeight: 16
                                    Icon {
                                        anchors.centerIn: parent
                                        name: "message"
                                        color: Theme.secondaryText
                                    }
                                }
                                ColumnLayout {
                                    spacing: 1
                                    Layout.fillWidth: true
                                    Label {
                                        objectName: "recentTitle"
                                        textFormat: Text.PlainText
                                        text: recentRow.modelData.title
                                        font: Theme.callout
                                        color: Theme.primaryText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        objectName: "recentTime"
                                        textFormat: Text.PlainText
                                        text: RelativeTime.describe(recentRow.modelData.updatedAt, RelativeTime.now)
                                        font: Theme.caption2
                                        color: Theme.tertiaryText
                                    }
                                }
                            }
                            background: Rectangle {
                                color: "transparent"
                                radius: Theme.cornerRadius
                            }
                        }
                    }
                }
            }
        }

        Divider {}

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingXS
            Layout.bottomMargin: Theme.spacingXS

            RowLayout {
                objectName: "tipRow"
                visible: root.viewModel.tipVisible
                spacing: Theme.spacingM
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacingXL
                Layout.rightMargin: Theme.spacingXL
                Layout.topMargin: Theme.spacingS
                Layout.bottomMargin: Theme.spacingS

                Icon {
                    name: "lightbulb.fill"
                    size: 12
                    color: Theme.yellow
                }
                Label {
                    textFormat: Text.PlainText
                    text: root.viewModel.tipText
                    font: Theme.caption2
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Divider {
                visible: root.viewModel.tipVisible
            }

            MenuBarButton {
                objectName: "scheduledTasksRow"
                title: "Scheduled Tasks..."
                iconName: "calendar.badge.clock"
                onClicked: root.viewModel.openScheduledTasks()
            }
            MenuBarButton {
                objectName: "activityRow"
                title: "Activity..."
                iconName: "clock.badge.checkmark"
                onClicked: root.viewModel.openActivity()
            }
            MenuBarButton {
                objectName: "diagnosticCentreRow"
                title: "Diagnostic Centre..."
                iconName: "stethoscope"
                onClicked: root.viewModel.openDiagnosticCentre()
            }
            // The shortcuts shown here work in every window of the application, as the
            // application menu's would: from a chat window's message field as well. F10 opens
            // this window itself, as it opens a desktop application's menu: many desktops give
            // the keys no way into the tray, and some show none, so the rows only this window
            // holds (Recent Chats, the Diagnostic Centre) are reached by keys from any window.
            Shortcut {
                objectName: "menuShortcut"
                sequence: "F10"
                context: Qt.ApplicationShortcut
                onActivated: root.viewModel.openMenu()
            }
            Shortcut {
                objectName: "settingsShortcut"
                sequence: "Ctrl+,"
                context: Qt.ApplicationShortcut
                onActivated: root.viewModel.openSettings()
            }
            MenuBarButton {
                objectName: "settingsRow"
                title: "Settings..."
                iconName: "gear"
                shortcut: ","
                onClicked: root.viewModel.openSettings()
            }
            MenuBarButton {
                objectName: "updateRow"
                title: root.viewModel.updateRowTitle
                iconName: root.viewModel.updateRowIcon
                rotateIcon: root.viewModel.checking
                enabled: !root.viewModel.checking
                onClicked: root.viewModel.checkForUpdates()
            }

            Divider {
                Layout.topMargin: Theme.spacingXS
                Layout.bottomMargin: Theme.spacingXS
            }

            Shortcut {
                objectName: "quitShortcut"
                sequence: "Ctrl+Q"
                context: Qt.ApplicationShortcut
                onActivated: root.viewModel.confirmQuit()
            }
            MenuBarButton {
                objectName: "quitRow"
                title: "Quit Kestrune"
                iconName: "xmark.circle"
                shortcut: "Q"
                accessibilityLabel: "Quit Kestrune"
                onClicked: root.viewModel.confirmQuit()
            }
        }
    }

    // Both alerts stand alone: a check may end, and the tray's own menu may ask to quit, while
    // this window is hidden.
    AlertWindow {
        objectName: "updateAlert"
        standalone: true
        returnTo: root.Window.window
        visible: root.viewModel.showUpdateAlert
        heading: root.viewModel.updateAlertTitle
        message: root.viewModel.updateAlertMessage
        iconName: root.viewModel.updateAlertIsFailure ? "exclamationmark.triangle" : "arrow.down.circle"
        iconColor: root.viewModel.updateAlertIsFailure ? Theme.warning : Theme.accent
        onRejected: root.viewModel.closeUpdateAlert()
        // However it went away, the next result shows again.
        onVisibleChanged: if (!visible) root.viewModel.closeUpdateAlert()

        ThemedButton {
            objectName: "downloadButton"
            visible: root.viewModel.updateAlertOffersDownload
            text: "Download"
            highlighted: true
            onClicked: root.viewModel.download()
        }
        ThemedButton {
            objectName: "updateDismissButton"
            text: root.viewModel.updateAlertOffersDownload ? "Later" : "OK"
            highlighted: !root.viewModel.updateAlertOffersDownload
            onClicked: root.viewModel.closeUpdateAlert()
        }
    }

    AlertWindow {
        objectName: "quitAlert"
        standalone: true
        returnTo: root.Window.window
        visible: root.viewModel.showQuitConfirmation
        heading: root.viewModel.quitMessage
        message: root.viewModel.quitInformativeText
        iconName: "exclamationmark.triangle"
        iconColor: Theme.warning
        safeButton: quitCancel
        onRejected: root.viewModel.cancelQuit()
        onVisibleChanged: if (!visible) root.viewModel.cancelQuit()

        ThemedButton {
            objectName: "quitButton"
            text: "Quit"
            highlighted: true
            onClicked: root.viewModel.quit()
        }
        ThemedButton {
            id: quitCancel
            objectName: "quitCancelButton"
            text: "Cancel"
            onClicked: root.viewModel.cancelQuit()
        }
    }
}
