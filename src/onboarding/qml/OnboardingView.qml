import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The first-run wizard: step dots, the current step and the footer. Every rule lives in
// OnboardingViewModel; this file lays out and binds.
Rectangle {
    id: root

    required property OnboardingViewModel viewModel
    readonly property var vm: viewModel
    readonly property color purple: Theme.dark ? "#bf5af2" : "#9a45d1"
    readonly property color blue: Theme.dark ? "#0a84ff" : "#0a6fe0"
    readonly property color green: Theme.dark ? "#30d158" : "#23a03f"
    readonly property color orange: Theme.warning
    readonly property color indigo: Theme.dark ? "#5e5ce6" : "#4b49c9"
    readonly property color gray: Theme.dark ? "#98989d" : "#7c7c80"
    // Arrow keys move between steps only while no text field holds the keys.
    readonly property bool textHasFocus: Window.activeFocusItem !== null
        && Window.activeFocusItem.cursorPosition !== undefined

    implicitWidth: 520
    implicitHeight: 520
    width: 520
    height: 520
    color: Theme.background
    focus: true

    Keys.onLeftPressed: (event) => { if (!textHasFocus) vm.goBack(); event.accepted = true }
    Keys.onRightPressed: (event) => { if (!textHasFocus) vm.goForward(); event.accepted = true }

    // A step opens with the keys at its first field, or else at the main button: typing never
    // goes nowhere, and the arrows still reach the wizard from a button.
    function focusStep() {
        const page = steps.currentItem
        const first = page && page.firstControl ? page.firstControl : mainButton
        first.forceActiveFocus(Qt.TabFocusReason)
    }
    Component.onCompleted: focusStep()

    SpokenNotice {
        id: keySaved
        objectName: "keySavedNotice"
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: root.vm.pressMainButton()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Step indicator.
        ColumnLayout {
            Layout.topMargin: 28
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingS

            Row {
                objectName: "stepDots"
                Layout.alignment: Qt.AlignHCenter
                spacing: 5
                Accessible.role: Accessible.Indicator
                Accessible.name: root.vm.stepIndicatorLabel
                Repeater {
                    model: root.vm.totalSteps
                    Rectangle {
                        required property int index
                        readonly property bool current: index === root.vm.currentStep
                        objectName: "stepDot" + index
                        height: 6
                        radius: 3
                        width: current ? 22 : 8
                        color: current ? Theme.accent
                            : index < root.vm.currentStep ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
                            : Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.2)
                        Accessible.ignored: true
                        Behavior on width { enabled: !root.vm.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
                        Behavior on color { enabled: !root.vm.reduceMotion; ColorAnimation { duration: 300 } }
                    }
                }
            }
            Text {
                objectName: "stepName"
                Layout.alignment: Qt.AlignHCenter
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root.vm.stepName
                font: Theme.caption
                color: Theme.tertiaryText
            }
        }

        Item { Layout.fillHeight: true }

        // The current step: a change slides the new step in from the trailing edge and the old
        // one out towards the leading edge, both fading, unless motion is reduced.
        StackView {
            id: steps
            objectName: "stepArea"
            readonly property var pages: [welcomeStep, aboutYouStep, providerStep, permissionsStep, finishStep]
            Layout.fillWidth: true
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            // Sized to the step shown, so that each step sits in the middle of the window.
            implicitHeight: currentItem ? currentItem.implicitHeight : 0
            focusPolicy: Qt.NoFocus
            // A frame around the steps, not a control: a screen reader goes straight to the
            // step's own words and controls.
            Accessible.ignored: true
            initialItem: pages[root.vm.contentStep]

            Connections {
                target: root.vm
                function onCurrentStepChanged() {
                    steps.replace(null, steps.pages[root.vm.contentStep], {},
                        root.vm.reduceMotion ? StackView.Immediate : StackView.ReplaceTransition)
                    // The field that held the keys may have left with the old step.
                    root.focusStep()
                }
            }
            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x";  from: steps.width; to: 0; duration: 250; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity";  from: 0; to: 1; duration: 250; easing.type: Easing.InOutQuad }
                }
            }
            replaceExit: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x";  from: 0; to: -steps.width; duration: 250; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity";  from: 1; to: 0; duration: 250; easing.type: Easing.InOutQuad }
                }
            }
            Component { id: welcomeStep; WelcomeStep {} }
            Component { id: aboutYouStep; AboutYouStep {} }
            Component {
                id: providerStep
                OnboardingProviderStep {
                    vm: root.vm
                    green: root.green
                    orange: root.orange
                    // The keys go to the main button, the next thing to press (the arrows still
                    // move between steps from there), and a screen reader hears of the key.
                    onKeyStored: (text) => {
                        mainButton.forceActiveFocus(Qt.TabFocusReason)
                        keySaved.say(text)
                    }
                }
            }
            Component { id: permissionsStep; OnboardingPermissionsStep { vm: root.vm; green: root.green; blue: root.blue } }
            Component { id: finishStep; FinishStep {} }
        }

        Item { Layout.fillHeight: true }

        // Footer.
        RowLayout {
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            Layout.bottomMargin: 28
            Layout.fillWidth: true

            Button {
                id: back
                objectName: "backButton"
                visible: root.vm.backVisible
                flat: true
                text: "Back"
                font: Theme.body
                focusPolicy: Qt.TabFocus
                Accessible.name: text
                contentItem: Text { textFormat: Text.PlainText; text: back.text; font: back.font; color: Theme.secondaryText }
                background: Item {}
                onClicked: root.vm.goBack()
            }
            Item { Layout.fillWidth: true }
            ColumnLayout {
                spacing: 5
                ThemedButton {
                    id: mainButton
                    objectName: "mainButton"
                    Layout.alignment: Qt.AlignRight
                    highlighted: true
                    focusPolicy: Qt.TabFocus
                    text: root.vm.mainButtonTitle
                    onClicked: root.vm.pressMainButton()
                }
                Text {
                    objectName: "footerHint"
                    Layout.alignment: Qt.AlignRight
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root.vm.footerHint
                    font: Theme.caption
                    color: Theme.tertiaryText
                }
            }
        }
    }

    component WelcomeStep: ColumnLayout {
        spacing: Theme.spacingXL
        OnboardingSymbolCircle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 84; implicitHeight: 84
            symbol: "brain.head.profile"; tint: root.purple; symbolSize: 42
        }
        ColumnLayout {
            spacing: Theme.spacingS
            OnboardingTitle { text: "Kestrune"; font.pointSize: Theme.bodySize + 12; font.weight: Font.Bold }
            OnboardingSubtitle { text: "Your AI assistant, running natively on your computer." }
        }
        ColumnLayout {
            Layout.topMargin: Theme.spacingXS
            Layout.alignment: Qt.AlignHCenter
            spacing: 9
            Repeater {
                model: [
                    { symbol: "sparkles", tint: root.purple, text: "Powered by Claude, GPT, or local models" },
                    { symbol: "folder.fill", tint: root.blue, text: "Reads, writes, and searches your files" },
                    { symbol: "terminal.fill", tint: root.green, text: "Runs shell commands autonomously" },
                    { symbol: "calendar.badge.clock", tint: root.orange, text: "Runs scheduled tasks in the background" },
                    { symbol: "lock.shield.fill", tint: root.gray, text: "Asks before any sensitive operation" }
                ]
                OnboardingFeatureRow {
                    required property var modelData
                    symbol: modelData.symbol; tint: modelData.tint; text: modelData.text
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingXS
            Text { text: "Summon from anywhere with"; font: Theme.caption; color: Theme.tertiaryText; Accessible.role: Accessible.StaticText; Accessible.name: text }
            KeyCap { text: "Ctrl+Alt+Space" }
        }
    }

    component KeyCap: Rectangle {
        property alias text: capText.text
        implicitWidth: capText.implicitWidth + 14
        implicitHeight: capText.implicitHeight + 4
        radius: 4
        color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.12)
        Text {
            id: capText
            anchors.centerIn: parent
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.family: Theme.caption.family
            font.pointSize: Theme.caption.pointSize
            font.weight: Font.DemiBold
            color: Theme.primaryText
        }
    }

    component LabelledField: ColumnLayout {
        property alias label: fieldLabel.text
        default property alias field: holder.data
        Layout.fillWidth: true
        spacing: Theme.spacingXS
        Text { id: fieldLabel; font: Theme.caption; color: Theme.secondaryText }
        Item {
            id: holder
            Layout.fillWidth: true
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        }
    }

    component AboutYouStep: ColumnLayout {
        readonly property Item firstControl: nameField
        spacing: Theme.spacingXL
        OnboardingSymbolCircle { Layout.alignment: Qt.AlignHCenter; symbol: "person.crop.circle"; tint: root.indigo }
        ColumnLayout {
            spacing: Theme.spacingS
            OnboardingTitle { text: "Tell me about yourself" }
            OnboardingSubtitle { text: "This helps me give better, more relevant answers.\nEverything stays local on your computer." }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingM
            Layout.rightMargin: Theme.spacingM
            spacing: Theme.spacingL
            LabelledField {
                label: "Name"
                OnboardingTextField {
                    id: nameField
                    objectName: "nameField"
                    width: parent.width
                    placeholderText: "What should I call you?"
                    Accessible.name: "Name"
                    text: root.vm.userName
                    onTextEdited: root.vm.userName = text
                    // Return in a field of the step does what the step's main button does.
                    onAccepted: root.vm.pressMainButton()
                }
            }
            LabelledField {
                label: "What do you do?"
                OnboardingTextField {
                    objectName: "roleField"
                    width: parent.width
                    placeholderText: "e.g. iOS developer, designer, student..."
                    Accessible.name: "What do you do?"
                    text: root.vm.userRole
                    onTextEdited: root.vm.userRole = text
                    onAccepted: root.vm.pressMainButton()
                }
            }
            LabelledField {
                label: "Anything else I should know?"
                ScrollView {
                    id: contextScroll
                    width: parent.width
                    readonly property real lineHeight: contextArea.font.pixelSize > 0 ? contextArea.font.pixelSize * 1.4 : 18
                    implicitHeight: Math.max(2 * lineHeight, Math.min(4 * lineHeight, contextArea.contentHeight)) + 12
                    TextArea {
                        id: contextArea
                        objectName: "contextField"
                        wrapMode: TextEdit.Wrap
                        font: Theme.body
                        color: Theme.primaryText
                        placeholderText: "Tools you use, preferences, projects..."
                        placeholderTextColor: Theme.tertiaryText
                        Accessible.name: "Anything else I should know?"
                        // Tab and Ctrl+Tab move on, as in every field of a form: a tab typed
                        // here would only go into the profile.
                        Keys.onPressed: (event) => {
                            if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab)
                                return
                            const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                            const next = contextArea.nextItemInFocusChain(forward)
                            if (next)
                                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                            event.accepted = true
                        }
                        textFormat: TextEdit.PlainText
                        text: root.vm.userContext
                        onTextChanged: if (text !== root.vm.userContext) root.vm.userContext = text
                        background: Rectangle {
                            radius: Theme.cornerRadius
                            color: Theme.controlBackground
                            border.width: contextArea.activeFocus ? 2 : 1
                            border.color: Theme.divider
                        }
                    }
                }
            }
        }
    }

    component FinishStep: ColumnLayout {
        spacing: Theme.spacingXL
        OnboardingSymbolCircle { Layout.alignment: Qt.AlignHCenter; symbol: "checkmark.circle.fill"; tint: root.green; symbolSize: 44 }
        ColumnLayout {
            spacing: Theme.spacingS
            OnboardingTitle { objectName: "finishTitle"; text: root.vm.finishTitle }
            OnboardingSubtitle { objectName: "finishSubtitle"; text: root.vm.finishSubtitle }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            Repeater {
                model: [
                    { symbol: "doc.text.magnifyingglass", text: "What files are on my Desktop?" },
                    { symbol: "terminal", text: "Run git status in my projects folder" },
                    { symbol: "calendar.badge.clock", text: "Remind me about X every morning at 9" },
                    { symbol: "memorychip", text: "Remember that I prefer dark mode" }
                ]
                OnboardingFeatureRow {
                    required property var modelData
                    symbol: modelData.symbol
                    text: "\"" + modelData.text + "\""
                    font.italic: true
                    font.pointSize: Theme.callout.pointSize
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Press Ctrl+Alt+Space from any app to open the chat window."
            Accessible.role: Accessible.StaticText; Accessible.name: text
            font: Theme.caption
            color: Theme.tertiaryText
        }
    }
}
