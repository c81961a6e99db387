import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The settings window: eight panes behind a tab bar, at one fixed size. Each pane is loaded the
// first time its tab shows and knows through paneVisible whether it is on screen. A new window
// opens on General.
Window {
    id: window

    // Pane name → view model to hand in (tests); a pane makes its own otherwise.
    property var paneViewModels: ({})
    readonly property alias currentIndex: bar.currentIndex

    readonly property var tabs: [
        { title: "General", symbol: "gear", pane: "GeneralSettingsView" },
        { title: "Model", symbol: "cpu", pane: "ProvidersSettingsView" },
        { title: "Skills", symbol: "sparkles", pane: "SkillsSettingsView" },
        { title: "Tools", symbol: "wrench", pane: "ToolsSettingsView" },
        { title: "Browser", symbol: "globe", pane: "BrowserSettingsView" },
        { title: "Agent", symbol: "clock.badge.checkmark", pane: "AutomationSettingsView" },
        { title: "Permissions", symbol: "lock.shield", pane: "PermissionsSettingsView" },
        { title: "Data", symbol: "cylinder.split.1x2", pane: "DataSettingsView" }
    ]

    objectName: "settingsWindow"
    title: "Kestrune Settings"
    width: 580
    height: 560
    minimumWidth: 580
    maximumWidth: 580
    minimumHeight: 560
    maximumHeight: 560
    color: Theme.background

    function selectTab(index) { bar.currentIndex = index }
    // Left and Right go from the selected tab to its neighbour, round the ends, and take the
    // focus with them: the bar is one Tab stop. The pane follows once the arrows rest: arrows
    // passing through tabs build and show nothing, which would bury a screen reader under the
    // passing panes' controls.
    property int shownIndex: 0
    property bool stepping: false
    function stepTab(step) {
        const count = window.tabs.length
        stepping = true
        bar.currentIndex = (bar.currentIndex + step + count) % count
        stepping = false
        const tab = bar.itemAt(bar.currentIndex)
        if (tab)
            tab.forceActiveFocus(Qt.TabFocusReason)
    }

    // Opened, the window's keys go to its selected tab, not nowhere: once the window has them,
    // so that a screen reader hears of the window, and says its title, before the tab. Told of
    // the tab first, it takes the window as announced already.
    property bool keysGiven: false
    onActiveChanged: {
        const tab = active && !keysGiven ? bar.itemAt(bar.currentIndex) : null
        if (!tab)
            return
        keysGiven = true
        tab.forceActiveFocus(Qt.ActiveWindowFocusReason)
    }
    function pane(index) { return stack.children[index] ? stack.children[index].item : null }

    Connections {
        target: bar
        function onCurrentIndexChanged() {
            if (window.stepping)
                arrowsRest.restart()
            else
                window.showSelectedPane()
        }
    }
    function showSelectedPane() {
        arrowsRest.stop()
        shownIndex = bar.currentIndex
    }
    Component.onCompleted: shownIndex = bar.currentIndex
    Timer {
        id: arrowsRest
        interval: 150
        onTriggered: window.showSelectedPane()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: bar
            objectName: "settingsTabs"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingS
            leftPadding: Theme.spacingM
            rightPadding: Theme.spacingM
            spacing: 0
            background: Item {}

            Repeater {
                model: window.tabs

                TabButton {
                    id: tab
                    required property var modelData
                    required property int index

                    objectName: "tab" + modelData.title
                    text: modelData.title
                    width: (window.width - 2 * Theme.spacingM) / window.tabs.length
                    Accessible.name: modelData.title
                    // The bar is one Tab stop, at its selected tab; the arrows move between tabs.
                    activeFocusOnTab: checked
                    // Any other key (Tab into the page) finds the selected tab's page shown.
                    Keys.onPressed: event => {
                        if (event.key !== Qt.Key_Left && event.key !== Qt.Key_Right)
                            window.showSelectedPane()
                        event.accepted = false
                    }
                    Keys.onLeftPressed: window.stepTab(-1)
                    Keys.onRightPressed: window.stepTab(1)
                    // Space opens a page as on any button; Return too, as on a tab anywhere.
                    Keys.onReturnPressed: bar.currentIndex = tab.index
                    Keys.onEnterPressed: bar.currentIndex = tab.index

                    contentItem: Column {
                        spacing: Theme.spacingXXS
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: tab.modelData.symbol
                            size: 22
                            color: tab.checked ? Theme.accent : Theme.secondaryText
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            textFormat: Text.PlainText
                            text: tab.text
                            font: Theme.caption
                            color: tab.checked ? Theme.accent : Theme.primaryText
                        }
                    }
                    background: Rectangle {
                        radius: Theme.cornerRadius + 2
                        color: tab.checked ? Theme.hover : (tab.hovered ? Qt.rgba(0, 0, 0, 0) : "transparent")
                    }
                }
            }
        }

        Divider {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingS
        }

        StackLayout {
            id: stack
            objectName: "settingsPanes"
            currentIndex: window.shownIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            Repeater {
                model: window.tabs

                Loader {
                    id: loader
                    required property var modelData
                    required property int index
                    readonly property bool current: stack.currentIndex === index

                    objectName: "pane" + modelData.title
                    // Made the first time its tab shows, then kept for as long as the window.
                    active: false
                    onCurrentChanged: if (current) active = true
                    Component.onCompleted: {
                        const model = window.paneViewModels[modelData.pane]
                        setSource("qrc:/Kestrune/settings/" + modelData.pane + ".qml",
                                  model ? { viewModel: model } : {})
                        if (current)
                            active = true
                    }

                    Binding {
                        target: loader.item
                        property: "paneVisible"
                        value: loader.current && window.visible
                        when: loader.status === Loader.Ready
                    }
                }
            }
        }
    }
}
