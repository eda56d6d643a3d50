<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>Window</name>
    <message>
        <source>The main window has no control %1.</source>
        <translation>La ventana principal no tiene el control %1.</translation>
    </message>
    <message>
        <source>Choose a communication port</source>
        <translation>Elija un puerto de comunicaciones</translation>
    </message>
    <message>
        <source>COM Port:</source>
        <translation>Puerto:</translation>
    </message>
    <message>
        <source>&amp;Open COM Port</source>
        <translation>&amp;Abrir puerto</translation>
    </message>
    <message>
        <source>Output:</source>
        <translation>Salida:</translation>
    </message>
    <message>
        <source>Confirm Change</source>
        <translation>Aplicar cambio</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>«%1» no es un número entero válido</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Error desconocido</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound by an option).</source>
        <translation>%1 abre %2 (asignado por una opción).</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound in the user file %3, line %4).</source>
        <translation>%1 abre %2 (asignado en el archivo de usuario %3, línea %4).</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound in the system file %3, line %4).</source>
        <translation>%1 abre %2 (asignado en el archivo del sistema %3, línea %4).</translation>
    </message>
    <message>
        <source>%1 opens %2 (the default).</source>
        <translation>%1 abre %2 (el predeterminado).</translation>
    </message>
    <message>
        <source>A right click on the port list chooses another device for %1.</source>
        <translation>Con un clic derecho en la lista de puertos se elige otro dispositivo para %1.</translation>
    </message>
    <message>
        <source>The UPS had reported %1 V already: power-cycling it changes nothing.</source>
        <translation>El SAI ya indicaba %1 V: apagarlo y volver a encenderlo no cambia nada.</translation>
    </message>
    <message>
        <source>&amp;Close COM Port</source>
        <translation>&amp;Cerrar puerto</translation>
    </message>
    <message>
        <source>Other device…</source>
        <translation>Otro dispositivo…</translation>
    </message>
    <message>
        <source>Device for %1:</source>
        <translation>Dispositivo para %1:</translation>
    </message>
    <message>
        <source>&apos;%1&apos; cannot be bound: %2.</source>
        <translation>«%1» no se puede asignar: %2.</translation>
    </message>
    <message>
        <source>%1 opens %2 until the window closes; it could not be saved: %3.</source>
        <translation>%1 abre %2 hasta que se cierre la ventana; la asignación no se ha podido guardar: %3.</translation>
    </message>
    <message>
        <source>there is no home folder</source>
        <translation>no hay carpeta personal</translation>
    </message>
    <message>
        <source>detect the UPS again (Close COM Port, then Open COM Port)</source>
        <translation>vuelva a detectar el SAI (Cerrar puerto y luego Abrir puerto)</translation>
    </message>
    <message>
        <source>Open COM Port Failed!</source>
        <translation>¡No se pudo abrir el puerto COM!</translation>
    </message>
    <message>
        <source>Cannot find a valid UPS,
please check the communication line!</source>
        <translation>No se encuentra un SAI válido,
¡compruebe la línea de comunicación!</translation>
    </message>
    <message>
        <source>The COM port went away during the search,
please check the cable or USB adapter!</source>
        <translation>El puerto COM desapareció durante la búsqueda,
¡compruebe el cable o el adaptador USB!</translation>
    </message>
    <message>
        <source>The change has been accepted!
Please follow the following steps to take effect your setting:</source>
        <translation>¡Se ha aceptado el cambio!
Siga estos pasos para que su ajuste surta efecto:</translation>
    </message>
    <message>
        <source>The UPS does not accept the setting!</source>
        <translation>¡El SAI no acepta el ajuste!</translation>
    </message>
    <message>
        <source>Cannot find an UPS,
please check the communication line!</source>
        <translation>No se encuentra ningún SAI,
¡compruebe la línea de comunicación!</translation>
    </message>
    <message>
        <source>The UPS cannot be set to this voltage!</source>
        <translation>¡El SAI no se puede ajustar a esta tensión!</translation>
    </message>
    <message>
        <source>These lines of the port bindings files cannot be read, and are left out:</source>
        <translation>Estas líneas de los archivos de asignación de puertos no se pueden leer y se omiten:</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Información</translation>
    </message>
    <message>
        <source>The port the UPS is attached to</source>
        <translation>El puerto al que está conectado el SAI</translation>
    </message>
    <message>
        <source>Opens the port and finds the UPS on it, or closes the port again</source>
        <translation>Abre el puerto y busca en él el SAI, o vuelve a cerrar el puerto</translation>
    </message>
    <message>
        <source>The output voltage to set the UPS to</source>
        <translation>La tensión de salida que se ajustará en el SAI</translation>
    </message>
    <message>
        <source>Sends the chosen output voltage to the UPS</source>
        <translation>Envía al SAI la tensión de salida elegida</translation>
    </message>
    <message>
        <source>UPS found. The port button now reads %1; the output is %2 V.</source>
        <translation>SAI encontrado. El botón del puerto dice ahora «%1»; la salida es de %2 V.</translation>
    </message>
    <message>
        <source>UPS found. The port button now reads %1; the output voltage is not known.</source>
        <translation>SAI encontrado. El botón del puerto dice ahora «%1»; no se conoce la tensión de salida.</translation>
    </message>
    <message>
        <source>Port closed. The port button now reads %1.</source>
        <translation>Puerto cerrado. El botón del puerto dice ahora «%1».</translation>
    </message>
</context>
</TS>
