<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Window</name>
    <message>
        <source>The main window has no control %1.</source>
        <translation>La fenêtre principale n’a pas de contrôle %1.</translation>
    </message>
    <message>
        <source>Choose a communication port</source>
        <translation>Choisissez un port de communication</translation>
    </message>
    <message>
        <source>COM Port:</source>
        <translation>Port COM&#xa0;:</translation>
    </message>
    <message>
        <source>&amp;Open COM Port</source>
        <translation>&amp;Ouvrir le port</translation>
    </message>
    <message>
        <source>Output:</source>
        <translation>Sortie&#xa0;:</translation>
    </message>
    <message>
        <source>Confirm Change</source>
        <translation>Confirmer</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>«&#xa0;%1&#xa0;» n’est pas un nombre entier valide</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Erreur inconnue</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound by an option).</source>
        <translation>%1 ouvre %2 (associé par une option).</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound in the user file %3, line %4).</source>
        <translation>%1 ouvre %2 (associé dans le fichier utilisateur %3, ligne %4).</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound in the system file %3, line %4).</source>
        <translation>%1 ouvre %2 (associé dans le fichier système %3, ligne %4).</translation>
    </message>
    <message>
        <source>%1 opens %2 (the default).</source>
        <translation>%1 ouvre %2 (par défaut).</translation>
    </message>
    <message>
        <source>A right click on the port list chooses another device for %1.</source>
        <translation>Un clic droit sur la liste des ports permet de choisir un autre périphérique pour %1.</translation>
    </message>
    <message>
        <source>The UPS had reported %1 V already: power-cycling it changes nothing.</source>
        <translation>L’onduleur indiquait déjà %1 V&#xa0;: l’éteindre et le rallumer ne change rien.</translation>
    </message>
    <message>
        <source>&amp;Close COM Port</source>
        <translation>&amp;Fermer le port</translation>
    </message>
    <message>
        <source>Other device…</source>
        <translation>Autre périphérique…</translation>
    </message>
    <message>
        <source>Device for %1:</source>
        <translation>Périphérique pour %1&#xa0;:</translation>
    </message>
    <message>
        <source>&apos;%1&apos; cannot be bound: %2.</source>
        <translation>«&#xa0;%1&#xa0;» ne peut pas être associé&#xa0;: %2.</translation>
    </message>
    <message>
        <source>%1 opens %2 until the window closes; it could not be saved: %3.</source>
        <translation>%1 ouvre %2 jusqu’à la fermeture de la fenêtre&#xa0;; l’association n’a pas pu être enregistrée&#xa0;: %3.</translation>
    </message>
    <message>
        <source>there is no home folder</source>
        <translation>il n’y a pas de dossier personnel</translation>
    </message>
    <message>
        <source>detect the UPS again (Close COM Port, then Open COM Port)</source>
        <translation>détectez à nouveau l’onduleur (Fermer le port, puis Ouvrir le port)</translation>
    </message>
    <message>
        <source>Open COM Port Failed!</source>
        <translation>Échec de l’ouverture du port COM&#xa0;!</translation>
    </message>
    <message>
        <source>Cannot find a valid UPS,
please check the communication line!</source>
        <translation>Aucun onduleur valide trouvé,
veuillez vérifier la ligne de communication&#xa0;!</translation>
    </message>
    <message>
        <source>The COM port went away during the search,
please check the cable or USB adapter!</source>
        <translation>Le port COM a disparu pendant la recherche,
veuillez vérifier le câble ou l’adaptateur USB&#xa0;!</translation>
    </message>
    <message>
        <source>The change has been accepted!
Please follow the following steps to take effect your setting:</source>
        <translation>La modification a été acceptée&#xa0;!
Veuillez suivre les étapes suivantes pour que votre réglage prenne effet&#xa0;:</translation>
    </message>
    <message>
        <source>The UPS does not accept the setting!</source>
        <translation>L’onduleur n’accepte pas le réglage&#xa0;!</translation>
    </message>
    <message>
        <source>Cannot find an UPS,
please check the communication line!</source>
        <translation>Aucun onduleur trouvé,
veuillez vérifier la ligne de communication&#xa0;!</translation>
    </message>
    <message>
        <source>The UPS cannot be set to this voltage!</source>
        <translation>L’onduleur ne peut pas être réglé sur cette tension&#xa0;!</translation>
    </message>
    <message>
        <source>These lines of the port bindings files cannot be read, and are left out:</source>
        <translation>Ces lignes des fichiers d’association des ports ne peuvent pas être lues et sont ignorées&#xa0;:</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>The port the UPS is attached to</source>
        <translation>Le port auquel l’onduleur est relié</translation>
    </message>
    <message>
        <source>Opens the port and finds the UPS on it, or closes the port again</source>
        <translation>Ouvre le port et y cherche l’onduleur, ou referme le port</translation>
    </message>
    <message>
        <source>The output voltage to set the UPS to</source>
        <translation>La tension de sortie à régler sur l’onduleur</translation>
    </message>
    <message>
        <source>Sends the chosen output voltage to the UPS</source>
        <translation>Envoie la tension de sortie choisie à l’onduleur</translation>
    </message>
    <message>
        <source>UPS found. The port button now reads %1; the output is %2 V.</source>
        <translation>Onduleur trouvé. Le bouton du port indique désormais «&#xa0;%1&#xa0;»&#xa0;; la sortie est à %2 V.</translation>
    </message>
    <message>
        <source>UPS found. The port button now reads %1; the output voltage is not known.</source>
        <translation>Onduleur trouvé. Le bouton du port indique désormais «&#xa0;%1&#xa0;»&#xa0;; la tension de sortie n’est pas connue.</translation>
    </message>
    <message>
        <source>Port closed. The port button now reads %1.</source>
        <translation>Port fermé. Le bouton du port indique désormais «&#xa0;%1&#xa0;».</translation>
    </message>
</context>
</TS>
