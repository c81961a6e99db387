import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Browser pane of the settings window: the separate Quillet application, the built-in
// browser daemon and, while the daemon's project is not ready, its set-up. The window sets
// paneVisible while the pane's tab is current and the window is shown; the view model probes
// only then. All state lives in the view model.
Item {
    id: pane

    property bool paneVisible: false
    // Given by tests; otherwise the pane makes its own over the shared browser services.
    property QtObject viewModel: null
    readonly property BrowserPaneViewModel vm: pane.viewModel ? pane.viewModel : ownModel.object

    implicitWidth: 580
    implicitHeight: 520

    Instantiator {
        id: ownModel
        active: pane.viewModel === null
        BrowserPaneViewModel {}
    }

    function syncShown() {
        if (!pane.vm)
            return
        if (pane.paneVisible)
            pane.vm.appeared()
        else
            pane.vm.disappeared()
    }
    onPaneVisibleChanged: syncShown()
    onVmChanged: syncShown()
    Component.onCompleted: syncShown()
    Component.onDestruction: if (pane.vm) pane.vm.disappeared()

    Loader {
        anchors.fill: parent
        active: pane.vm !== null
        sourceComponent: content
    }

    // ---- building blocks ----------------------------------------------------------------
    component SectionHeader: Label {
        textFormat: Text.PlainText
        font: Theme.headline
        color: Theme.primaryText
        Layout.topMargin: Theme.spacingS
    }

    // ---- the pane -----------------------------------------------------------------------
    Component {
        id: content

        Rectangle {
            readonly property BrowserPaneViewModel vm: pane.vm
            color: Theme.background

            Flickable {
                id: scroller
                anchors.fill: parent
                contentWidth: width
                contentHeight: column.implicitHeight + 2 * Theme.spacingXL
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}

                FocusInView { flickable: scroller }

                ColumnLayout {
                    id: column
                    x: Theme.spacingXL
                    y: Theme.spacingXL
                    width: scroller.width - 2 * Theme.spacingXL
                    spacing: Theme.spacingM

                    // ---- Quillet ----
                    SectionHeader { text: "Quillet" }
                    BrowserQuilletSection { vm: pane.vm }

                    // ---- the built-in daemon ----
                    ColumnLayout {
                        spacing: Theme.spacingXXS
                        Layout.topMargin: Theme.spacingS
                        Label {
                            text: "Built-in Browser"
                            font: Theme.headline
                            color: Theme.primaryText
                        }
                        BrowserCaption {
                            text: "Lightweight built-in browser for basic web tasks"
                        }
                    }
                    BrowserDaemonSection { vm: pane.vm }

                    // ---- set-up ----
                    SectionHeader {
                        visible: vm.setupSectionVisible
                        text: "Setup"
                    }
                    BrowserSetupSection { vm: pane.vm }
                }
            }

            PopupOnDemand {
                anchors.fill: parent
                shown: vm.showStopConfirm
                onClosed: vm.showStopConfirm = false
                popup: Component {
                    SettingsConfirmation {
                        objectName: "stopDialog"
                        title: "Stop the browser daemon?"
                        message: "Any in-progress browser tasks will be interrupted."
                        destructiveText: "Stop Daemon"
                        onConfirmed: vm.confirmStop()
                    }
                }
            }
            PopupOnDemand {
                anchors.fill: parent
                shown: vm.showRestartConfirm
                onClosed: vm.showRestartConfirm = false
                popup: Component {
                    SettingsConfirmation {
                        objectName: "restartDialog"
                        title: "Restart the browser daemon?"
                        message: "Any in-progress browser tasks will be interrupted."
                        destructiveText: "Restart Daemon"
                        onConfirmed: vm.confirmRestart()
                    }
                }
            }
        }
    }
}
