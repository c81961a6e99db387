import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The five-page feature tour: capsules, the page, Back / Skip / Next or Start, and the key hint.
// The pages are fixed text; TutorialViewModel holds the stored page and the buttons' rules.
Rectangle {
    id: root

    required property TutorialViewModel viewModel
    readonly property var vm: viewModel
    readonly property color purple: Theme.dark ? "#bf5af2" : "#9a45d1"
    readonly property color blue: Theme.dark ? "#0a84ff" : "#0a6fe0"
    readonly property color green: Theme.dark ? "#30d158" : "#23a03f"
    readonly property color orange: Theme.warning
    readonly property color red: Theme.dark ? "#ff453a" : "#d93025"

    implicitWidth: 520
    implicitHeight: 460
    width: 520
    height: 460
    color: Theme.background
    focus: true

    // The arrows act only while their button is shown; no key finishes the tour.
    Keys.onLeftPressed: (event) => { if (vm.backVisible) vm.back(); event.accepted = true }
    Keys.onRightPressed: (event) => { if (vm.nextVisible) vm.next(); event.accepted = true }

    // The keys rest on the button that goes on (Next, or Start on the last page): a screen
    // reader says where the tour is, and the arrows still reach the tour from the button.
    function focusMainButton() {
        const main = nextButton.visible ? nextButton : startButton.visible ? startButton : null
        if (main)
            main.forceActiveFocus(Qt.TabFocusReason)
        else
            root.forceActiveFocus()
    }
    Component.onCompleted: focusMainButton()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Row {
            objectName: "pageCapsules"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            Layout.bottomMargin: 12
            spacing: 6
            Accessible.role: Accessible.Indicator
            Accessible.name: root.vm.stepIndicatorLabel
            Repeater {
                model: root.vm.totalSteps
                Rectangle {
                    required property int index
                    readonly property bool current: index === root.vm.highlightedCapsule
                    objectName: "capsule" + index
                    height: 6
                    radius: 3
                    width: current ? 20 : 8
                    color: current ? Theme.accent : Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.25)
                    Accessible.ignored: true
                    Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider; opacity: 0.6 }

        // The page: a change slides the new page in from the trailing edge and the old one out
        // towards the leading edge, both fading.
        StackView {
            id: pages
            objectName: "pageArea"
            readonly property var all: [page0, page1, page2, page3, page4]
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focusPolicy: Qt.NoFocus
            initialItem: all[root.vm.pageIndex]

            Connections {
                target: root.vm
                function onCurrentStepChanged() {
                    pages.replace(null, pages.all[root.vm.pageIndex])
                    root.focusMainButton()
                    // The keys stay on the button that moved on: the new page is said.
                    const title = pages.currentItem ? pages.currentItem.title : ""
                    Outcomes.say(pages, root.vm.stepIndicatorLabel + (title ? ". " + title : ""))
                }
            }
            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x";  from: pages.width; to: 0; duration: 300; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity";  from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
                }
            }
            replaceExit: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x";  from: 0; to: -pages.width; duration: 300; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity";  from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad }
                }
            }
            Component {
                id: page0
                WelcomePage {}
            }
            Component {
                id: page1
                FeaturePage {
                    symbol: "message.fill"; tint: root.blue; title: "Chat with the Agent"
                    rows: [
                        { symbol: "keyboard", tint: root.blue, title: "Summon instantly", description: "Press Ctrl+Alt+Space from any app to open a new chat window." },
                        { symbol: "arrow.up.circle.fill", tint: Theme.accent, title: "Send a message", description: "Type your request and press Return. The agent streams its reply in real time." },
                        { symbol: "mic", tint: root.red, title: "Voice input", description: "Click the mic button to dictate instead of typing." },
                        { symbol: "pin.fill", tint: root.orange, title: "Pin the window", description: "Pin the chat to keep it floating above other apps while you work." }
                    ]
                }
            }
            Component {
                id: page2
                ToolsPage {}
            }
            Component {
                id: page3
                FeaturePage {
                    symbol: "clock.badge.checkmark"; tint: root.purple; title: "Activity & Transparency"
                    rows: [
                        { symbol: "list.bullet.rectangle", tint: root.purple, title: "Full timeline", description: "Every task run is logged with each step: planning, tool calls, results, and reflections." },
                        { symbol: "questionmark.circle", tint: root.blue, title: "Ask \"Why?\"", description: "Click the Why? button to have the agent explain its reasoning in plain language." },
                        { symbol: "arrow.uturn.backward", tint: root.orange, title: "Revert changes", description: "If the agent modified a file, expand the step to revert it instantly." },
                        { symbol: "doc.on.clipboard", tint: Theme.secondaryText, title: "Copy logs", description: "Copy the full run log to your clipboard for debugging or sharing." }
                    ]
                }
            }
            Component {
                id: page4
                FeaturePage {
                    symbol: "star.fill"; tint: Theme.yellow; title: "Pro Tips"
                    footnote: "You can replay this tutorial anytime from Settings \u2192 General."
                    rows: [
                        { symbol: "rectangle.stack", tint: root.blue, title: "Multiple windows", description: "Open several chat windows to run tasks in parallel \u2014 each is independent." },
                        { symbol: "sparkles", tint: root.purple, title: "Custom skills", description: "Create reusable skill templates in Settings \u2192 Skills that the agent follows automatically." },
                        { symbol: "clock", tint: root.green, title: "Scheduled tasks", description: "Ask the agent to set up cron-based tasks; set their active hours in Settings \u2192 Agent." },
                        { symbol: "lock.shield", tint: root.orange, title: "Autonomy levels", description: "Control what the agent can do without permission in Settings \u2192 Permissions." }
                    ]
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider; opacity: 0.6 }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: Theme.spacingM
            ThemedButton {
                objectName: "backButton"
                visible: root.vm.backVisible
                text: "Back"
                focusPolicy: Qt.TabFocus
                onClicked: root.vm.back()
            }
            Button {
                id: skip
                objectName: "skipButton"
                visible: root.vm.skipVisible
                flat: true
                text: "Skip"
                font: Theme.caption
                focusPolicy: Qt.TabFocus
                Accessible.name: text
                contentItem: Text { textFormat: Text.PlainText; text: skip.text; font: skip.font; color: Theme.secondaryText }
                background: Item {}
                onClicked: root.vm.finish()
            }
            Item { Layout.fillWidth: true }
            ThemedButton {
                id: nextButton
                objectName: "nextButton"
                visible: root.vm.nextVisible
                highlighted: true
                text: "Next"
                focusPolicy: Qt.TabFocus
                onClicked: root.vm.next()
            }
            ThemedButton {
                id: startButton
                objectName: "startButton"
                visible: root.vm.startVisible
                highlighted: true
                text: "Start Using Kestrune"
                focusPolicy: Qt.TabFocus
                onClicked: root.vm.finish()
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            text: "Use \u2190 \u2192 arrow keys to navigate"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: Theme.caption2
            color: Theme.tertiaryText
        }
    }

    component Header: ColumnLayout {
        property string symbol
        property color tint
        property alias title: titleText.text
        property int symbolSize: 36
        property real titleSize: Theme.bodySize + 3
        property int titleWeight: Font.DemiBold
        spacing: Theme.spacingXL
        Icon {
            id: headerSymbol
            Layout.alignment: Qt.AlignHCenter
            name: parent.symbol
            color: parent.tint
            size: parent.symbolSize
            // Each page is made anew on a change, so the symbol bounces once per change.
            SequentialAnimation on scale {
                running: true
                NumberAnimation { from: 1; to: 1.2; duration: 150; easing.type: Easing.OutQuad }
                NumberAnimation { from: 1.2; to: 1; duration: 250; easing.type: Easing.OutBounce }
            }
        }
        Text {
            id: titleText
            objectName: "pageTitle"
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Layout.alignment: Qt.AlignHCenter
            font.family: Theme.body.family
            font.pointSize: parent.titleSize
            font.weight: parent.titleWeight
            color: Theme.primaryText
        }
    }

    component FeaturePage: ColumnLayout {
        property alias symbol: header.symbol
        property alias tint: header.tint
        property alias title: header.title
        property alias rows: rowRepeater.model
        property string footnote
        spacing: Theme.spacingXL
        Item { Layout.fillHeight: true }
        Header { id: header; Layout.alignment: Qt.AlignHCenter }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            spacing: Theme.spacingL
            Repeater {
                id: rowRepeater
                TourFeatureRow {
                    required property var modelData
                    symbol: modelData.symbol; tint: modelData.tint
                    title: modelData.title; description: modelData.description
                }
            }
        }
        Text {
            visible: text.length > 0
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: parent.footnote
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: Theme.caption
            color: Theme.tertiaryText
        }
        Item { Layout.fillHeight: true }
    }

    component WelcomePage: ColumnLayout {
        spacing: Theme.spacingXL
        Item { Layout.fillHeight: true }
        readonly property string title: "Quick Tour"
        Header { Layout.alignment: Qt.AlignHCenter; symbol: "graduationcap.fill"; tint: Theme.accent; title: parent.title; symbolSize: 40; titleSize: Theme.bodySize + 5; titleWeight: Font.Bold }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Let's walk through the key features of Kestrune\nso you can hit the ground running."
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: Theme.callout
            color: Theme.secondaryText
        }
        ColumnLayout {
            Layout.leftMargin: 48
            Layout.rightMargin: 48
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingM
            Repeater {
                model: [
                    { badge: "Ctrl+Alt+Space", symbol: "", text: "Open chat from anywhere" },
                    { badge: "F10", symbol: "", text: "Open the menu from any Kestrune window" },
                    { badge: "", symbol: "wrench.and.screwdriver.fill", text: "Tools run shell commands, read files, search the web" },
                    { badge: "", symbol: "doc.on.clipboard", text: "Activity shows a full timeline of everything" },
                    { badge: "", symbol: "brain.head.profile", text: "Memory persists context across conversations" }
                ]
                RowLayout {
                    required property var modelData
                    spacing: 10
                    Rectangle {
                        implicitWidth: Math.max(36, badgeText.implicitWidth + 10)
                        implicitHeight: badgeText.implicitHeight + 4
                        radius: 5
                        color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.08)
                        // Symbols stand in for the picture characters, which few Linux desktops draw.
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: modelData.badge
                            font: Theme.caption
                            color: Theme.primaryText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            Accessible.ignored: text.length === 0
                        }
                        Icon { anchors.centerIn: parent; visible: modelData.symbol.length > 0; name: modelData.symbol; color: Theme.primaryText; size: 12 }
                    }
                    Text { textFormat: Text.PlainText; text: modelData.text; font: Theme.callout; color: Theme.secondaryText; Accessible.role: Accessible.StaticText; Accessible.name: text }
                }
            }
        }
        Item { Layout.fillHeight: true }
    }

    component ToolsPage: ColumnLayout {
        spacing: Theme.spacingXL
        Item { Layout.fillHeight: true }
        readonly property string title: "Built-in Tools"
        Header { Layout.alignment: Qt.AlignHCenter; symbol: "wrench.and.screwdriver.fill"; tint: root.green; title: parent.title }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "The agent has powerful tools it can call to get things done."
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: Theme.callout
            color: Theme.secondaryText
        }
        ColumnLayout {
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            Repeater {
                model: [
                    { symbol: "terminal", name: "Shell", text: "Run any terminal command" },
                    { symbol: "doc.text.magnifyingglass", name: "File Read", text: "Read files from your disk" },
                    { symbol: "square.and.pencil", name: "File Write", text: "Create or modify files" },
                    { symbol: "globe", name: "Web Search", text: "Search the internet via Brave" },
                    { symbol: "safari", name: "Browser", text: "Take screenshots, interact with pages" },
                    { symbol: "brain.head.profile", name: "Memory", text: "Save notes for future sessions" }
                ]
                RowLayout {
                    required property var modelData
                    spacing: 10
                    Item { Layout.preferredWidth: 20; Layout.preferredHeight: 14; Icon { anchors.centerIn: parent; name: modelData.symbol; color: root.green; size: 14 } }
                    Text {
                        Layout.preferredWidth: 80
                        textFormat: Text.PlainText
                        text: modelData.name
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.family: Theme.callout.family; font.pointSize: Theme.callout.pointSize; font.weight: Font.Medium
                        color: Theme.primaryText
                    }
                    Text { textFormat: Text.PlainText; text: "\u2014 " + modelData.text; font: Theme.caption; color: Theme.secondaryText; Accessible.role: Accessible.StaticText; Accessible.name: text }
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Configure which tools are enabled in Settings \u2192 Tools."
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: Theme.caption
            color: Theme.tertiaryText
        }
        Item { Layout.fillHeight: true }
    }
}
